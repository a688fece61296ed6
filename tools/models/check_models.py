"""Checks the embedded amp and boost models.

    python3 check_models.py [--models DIR] [--fixtures DIR] [--nam-render PATH] [--data DIR]

For every model file: the container shape (version, architecture, two WaveNet
submodels at max_value 0.5 and 1.0, 48 kHz, empty top-level weights, metadata),
the layer-array config (23 layers, the dilations and kernel sizes, LeakyReLU 0.01,
head kernel 16 with bias) and the exact weight counts 1871 and 12146.
With fixtures: the fixture model rendered by our numpy reader, and by nam-render when
given, must equal the trainer's output within 1e-4 of full scale, for both sizes.
The gain series, at both sizes: THD of a 110 Hz sine at -12 dBFS must rise strictly
with gain and the sine's output level must stay within 3 dB of the series mean.
With --data (the generated audio): ESR of every model on the held-out audio.
Exits non-zero on any failure.
"""

import argparse
import glob
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import measure  # noqa: E402
import namref  # noqa: E402
from export_nam import DILATIONS, KERNELS  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
GAINS = [1.0 + 0.5 * k for k in range(19)]
EXPECTED_FILES = ["AMP1GAIN%.1f.wav.nam" % g for g in GAINS] + ["Amp2_Boost.nam"]
TOLERANCE = 1e-4
LEVEL_SPREAD_DB = 3.0


class Failures:
    def __init__(self):
        self.items = []

    def check(self, ok, what):
        if not ok:
            self.items.append(what)
        return ok


def check_shape(path, fails):
    name = os.path.basename(path)
    with open(path, "rb") as f:
        model = json.loads(f.read().decode("utf-8"))
    c = fails.check
    c(model.get("version") == "0.7.0", name + ": version")
    c(model.get("architecture") == "SlimmableContainer", name + ": architecture")
    c(model.get("weights") == [], name + ": top-level weights not empty")
    c(model.get("sample_rate") == 48000, name + ": sample_rate")
    c(isinstance(model.get("metadata"), dict) and "name" in model["metadata"], name + ": metadata")
    subs = model.get("config", {}).get("submodels", [])
    if not c(len(subs) == 2, name + ": two submodels"):
        return
    for sub, (max_value, channels, count) in zip(subs, [(0.5, 3, 1871), (1.0, 8, 12146)]):
        tag = "%s[%d ch]" % (name, channels)
        m = sub["model"]
        c(sub["max_value"] == max_value, tag + ": max_value")
        c(m.get("architecture") == "WaveNet" and m.get("version") == "0.7.0", tag + ": architecture/version")
        c(m.get("sample_rate") == 48000, tag + ": sample_rate")
        c(len(m.get("weights", [])) == count, tag + ": %d weights, expected %d" % (len(m.get("weights", [])), count))
        c(isinstance(m.get("metadata"), dict), tag + ": metadata")
        layers = m["config"]["layers"]
        if not c(len(layers) == 1, tag + ": one layer array"):
            continue
        la = layers[0]
        c(la["channels"] == channels and la.get("bottleneck") == channels, tag + ": channels")
        c(la["dilations"] == DILATIONS, tag + ": dilations")
        c(la["kernel_sizes"] == KERNELS, tag + ": kernel sizes")
        c(all(a == {"type": "LeakyReLU", "negative_slope": 0.01} for a in la["activation"])
          and len(la["activation"]) == 23, tag + ": activations")
        c(la["head"] == {"out_channels": 1, "kernel_size": 16, "bias": True}, tag + ": head")
        c(m["config"].get("head") is None, tag + ": no post-stack head")
        try:
            net = namref.parse_wavenet(m)
            c(np.isclose(net["head_scale"], m["config"]["head_scale"]), tag + ": head scale")
            c(net["rf"] == 6346, tag + ": receptive field")
        except ValueError as e:
            c(False, "%s: %s" % (tag, e))


def max_err(a, b):
    if len(a) != len(b):
        return float("inf")
    return float(np.max(np.abs(a.astype(np.float64) - b.astype(np.float64))))


def check_fixture(models, fixtures, nam_render, fails):
    with open(os.path.join(fixtures, "fixture.json")) as f:
        info = json.load(f)
    model = os.path.join(models, info["model"])
    x = np.fromfile(os.path.join(fixtures, "IN.f32"), dtype=np.float32)
    for size, expected_name in [(1.0, "expected.f32"), (0.25, "expected_slim.f32")]:
        expected = np.fromfile(os.path.join(fixtures, expected_name), dtype=np.float32)
        y = namref.render(namref.load(model, size), x)
        err = max_err(y, expected)
        print("fixture %s size %.2f: numpy reader max error %.3g" % (info["model"], size, err))
        fails.check(err <= TOLERANCE, "numpy reader differs from the trainer by %.3g" % err)
        if nam_render:
            with tempfile.TemporaryDirectory() as tmp:
                out = os.path.join(tmp, "out.f32")
                for block in (64, 4096):
                    cmd = [nam_render, model, os.path.join(fixtures, "IN.f32"), out, "--block", str(block)]
                    if size != 1.0:
                        cmd += ["--slim", str(size)]
                    r = subprocess.run(cmd, capture_output=True, text=True)
                    if not fails.check(r.returncode == 0, "nam-render failed: " + r.stderr.strip()):
                        continue
                    err = max_err(np.fromfile(out, dtype=np.float32), expected)
                    print("fixture %s size %.2f: nam-render block %d max error %.3g"
                          % (info["model"], size, block, err))
                    fails.check(err <= TOLERANCE, "nam-render differs from the trainer by %.3g" % err)


def check_gain_series(models, nam_render, fails):
    """THD rises with gain and loudness stays level, for each size of the amp models."""
    s = measure.sine()
    paths = [(g, os.path.join(models, "AMP1GAIN%.1f.wav.nam" % g)) for g in GAINS]
    paths = [(g, p) for g, p in paths if os.path.exists(p)]
    for size, tag in [(1.0, "8 ch"), (0.25, "3 ch")]:
        thds, levels = [], []
        for _, path in paths:
            y = namref.render_file(path, s, size, nam_render)
            thds.append(measure.thd(y))
            levels.append(measure.level_db(y[-measure.RATE:]))
        print("gain series %s: THD %s" % (tag, " ".join("%.4f" % t for t in thds)))
        for (g0, _), (g1, _), t0, t1 in zip(paths, paths[1:], thds, thds[1:]):
            fails.check(t1 > t0, "%s: THD falls from gain %.1f (%.4f) to %.1f (%.4f)" % (tag, g0, t0, g1, t1))
        if levels:
            mean = float(np.mean(levels))
            print("gain series %s: sine output level %.2f .. %.2f dBFS (mean %.2f)"
                  % (tag, min(levels), max(levels), mean))
            for (g, _), lv in zip(paths, levels):
                fails.check(abs(lv - mean) <= LEVEL_SPREAD_DB,
                            "%s: gain %.1f level %.2f dBFS is more than %.0f dB from the series mean %.2f"
                            % (tag, g, lv, LEVEL_SPREAD_DB, mean))


def esr_table(models, data, nam_render):
    x = np.fromfile(os.path.join(data, "val_in.f32"), dtype=np.float32)
    print("model                     ESR 8ch   ESR 3ch")
    for name in EXPECTED_FILES:
        path = os.path.join(models, name)
        if not os.path.exists(path):
            continue
        tag = "boost" if "Boost" in name else "g%.1f" % float(name[8:-8])
        target = np.fromfile(os.path.join(data, "val_%s.f32" % tag), dtype=np.float32)
        row = []
        for size in (1.0, 0.25):
            y = namref.render_file(path, x, size, nam_render)
            row.append(np.sum((y - target) ** 2) / np.sum(target ** 2))
        print("%-24s  %.5f   %.5f" % (name, row[0], row[1]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--models", default=os.path.join(ROOT, "resources", "models"))
    ap.add_argument("--fixtures", default=os.path.join(HERE, "fixtures"))
    ap.add_argument("--nam-render")
    ap.add_argument("--data")
    ap.add_argument("--require-all", action="store_true", help="fail when one of the 20 files is missing")
    ap.add_argument("--series-warnings", action="store_true",
                    help="report a falling THD or uneven level along the gains without failing (smoke runs)")
    args = ap.parse_args()
    fails = Failures()
    present = sorted(glob.glob(os.path.join(args.models, "*.nam")))
    for name in EXPECTED_FILES:
        if not os.path.exists(os.path.join(args.models, name)):
            print("missing:", name)
            if args.require_all:
                fails.check(False, "missing " + name)
    for path in present:
        fails.check(os.path.basename(path) in EXPECTED_FILES, "unexpected file " + path)
        check_shape(path, fails)
    print("%d model files checked" % len(present))
    if os.path.exists(os.path.join(args.fixtures, "fixture.json")):
        check_fixture(args.models, args.fixtures, args.nam_render, fails)
    series = Failures()
    check_gain_series(args.models, args.nam_render, series if args.series_warnings else fails)
    for f in series.items:
        print("warning:", f)
    if args.data:
        esr_table(args.models, args.data, args.nam_render)
    for f in fails.items:
        print("FAIL:", f)
    print("%d checks failed" % len(fails.items) if fails.items else "all checks passed")
    return 1 if fails.items else 0


if __name__ == "__main__":
    sys.exit(main())
