"""Measures and plots the gain series: reference amplifier against the exported models.

    python3 plot_models.py --data DATADIR [--models DIR] [--out DIR] [--nam-render PATH]

Writes OUT/gain_series.png (THD of a 110 Hz sine at -12 dBFS and output level
against gain), OUT/heldout_magnitudes.png (long-term spectra of the held-out audio through
the reference and the model at gains 1, 5.5 and 10) and OUT/gain_series.csv.
Exits non-zero when a model size's THD does not rise with gain or its output level
(sine or held-out audio) strays more than 3 dB from the series mean.
"""

import argparse
import csv
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from scipy import signal  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import namref  # noqa: E402
import refamp  # noqa: E402
from measure import level_db, sine, thd  # noqa: E402

RATE = 48000
GAINS = [1.0 + 0.5 * k for k in range(19)]


def model_path(models, g):
    return os.path.join(models, "AMP1GAIN%.1f.wav.nam" % g)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", required=True)
    ap.add_argument("--models", default=os.path.normpath(os.path.join(HERE, "..", "..", "resources", "models")))
    ap.add_argument("--out", default=os.path.join(HERE, "plots"))
    ap.add_argument("--nam-render", help="the kit's player (much faster than the numpy reader)")
    ap.add_argument("--series-warnings", action="store_true",
                    help="report a falling THD or uneven level along the gains without failing (smoke runs)")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    val = np.fromfile(os.path.join(args.data, "val_in.f32"), dtype=np.float32)
    s = sine()
    rows = []
    for g in GAINS:
        ref_s = refamp.amp(s, g)
        ref_v = np.fromfile(os.path.join(args.data, "val_g%.1f.f32" % g), dtype=np.float32)
        row = {"gain": g, "thd_ref": thd(ref_s), "sine_level_ref": level_db(ref_s[-RATE:]),
               "heldout_level_ref": level_db(ref_v)}
        path = model_path(args.models, g)
        if os.path.exists(path):
            for size, tag in [(1.0, "8ch"), (0.25, "3ch")]:
                ys = namref.render_file(path, s, size, args.nam_render)
                yv = namref.render_file(path, val, size, args.nam_render)
                row["thd_" + tag] = thd(ys)
                row["sine_level_" + tag] = level_db(ys[-RATE:])
                row["heldout_level_" + tag] = level_db(yv)
                row["esr_" + tag] = float(np.sum((yv - ref_v) ** 2) / np.sum(ref_v.astype(np.float64) ** 2))
        rows.append(row)
        print(", ".join("%s %.4g" % kv for kv in row.items()), flush=True)
    keys = sorted({k for r in rows for k in r}, key=lambda k: (k != "gain", k))
    with open(os.path.join(args.out, "gain_series.csv"), "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=keys)
        w.writeheader()
        for r in rows:
            w.writerow({k: ("%.6g" % r[k]) if k in r else "" for k in keys})

    fig, (ax1, ax2) = plt.subplots(2, 1, figsize=(8, 7), sharex=True)
    for key, style, label in [("ref", "k-o", "reference"), ("8ch", "C0--s", "model 8 ch"), ("3ch", "C1:^", "model 3 ch")]:
        gs = [r["gain"] for r in rows if "thd_" + key in r]
        if gs:
            ax1.plot(gs, [100 * r["thd_" + key] for r in rows if "thd_" + key in r], style, label=label)
            ax2.plot(gs, [r["sine_level_" + key] for r in rows if "thd_" + key in r], style,
                     label=label + ", 110 Hz sine")
            ax2.plot(gs, [r["heldout_level_" + key] for r in rows if "thd_" + key in r], style, alpha=0.5,
                     label=label + ", held-out audio")
    ax1.set_ylabel("THD, 110 Hz sine at -12 dBFS (%)")
    ax1.grid(True, alpha=0.3)
    ax1.legend()
    ax2.set_ylabel("output level (dBFS RMS)")
    ax2.set_xlabel("amp gain")
    ax2.grid(True, alpha=0.3)
    ax2.legend(fontsize=7)
    fig.tight_layout()
    fig.savefig(os.path.join(args.out, "gain_series.png"), dpi=110)

    fig, axes = plt.subplots(3, 1, figsize=(8, 9), sharex=True)
    for ax, g in zip(axes, [1.0, 5.5, 10.0]):
        ref_v = np.fromfile(os.path.join(args.data, "val_g%.1f.f32" % g), dtype=np.float32)
        f, p = signal.welch(ref_v, RATE, nperseg=8192)
        ax.semilogx(f[1:], 10 * np.log10(p[1:] + 1e-20), "k", label="reference")
        if os.path.exists(model_path(args.models, g)):
            for size, style, label in [(1.0, "C0", "model 8 ch"), (0.25, "C1", "model 3 ch")]:
                y = namref.render_file(model_path(args.models, g), val, size, args.nam_render)
                f, p = signal.welch(y, RATE, nperseg=8192)
                ax.semilogx(f[1:], 10 * np.log10(p[1:] + 1e-20), style, alpha=0.8, label=label)
                f, p = signal.welch(y - ref_v, RATE, nperseg=8192)
                ax.semilogx(f[1:], 10 * np.log10(p[1:] + 1e-20), style, alpha=0.4, lw=0.8,
                            label=label + " error")
        ax.set_title("held-out audio, gain %.1f" % g)
        ax.set_ylabel("dB/Hz")
        ax.set_xlim(20, 24000)
        ax.grid(True, alpha=0.3)
        ax.legend(fontsize=7)
    axes[-1].set_xlabel("Hz")
    fig.tight_layout()
    fig.savefig(os.path.join(args.out, "heldout_magnitudes.png"), dpi=110)
    print("wrote", os.path.join(args.out, "gain_series.png"), os.path.join(args.out, "heldout_magnitudes.png"))
    return series_failures(rows, args.series_warnings)


def series_failures(rows, warn_only=False):
    fails = []
    for tag in ("8ch", "3ch"):
        have = [r for r in rows if "thd_" + tag in r]
        for a, b in zip(have, have[1:]):
            if not b["thd_" + tag] > a["thd_" + tag]:
                fails.append("%s: THD falls from gain %.1f (%.4f) to %.1f (%.4f)"
                             % (tag, a["gain"], a["thd_" + tag], b["gain"], b["thd_" + tag]))
        for key in ("sine_level_", "heldout_level_"):
            levels = [r[key + tag] for r in have]
            if levels:
                mean = float(np.mean(levels))
                print("%s %s: %.2f .. %.2f dBFS, mean %.2f, spread %.2f dB"
                      % (tag, key[:-1], min(levels), max(levels), mean, max(levels) - min(levels)))
                fails += ["%s: gain %.1f %s %.2f dBFS is more than 3 dB from the mean %.2f"
                          % (tag, r["gain"], key[:-1], r[key + tag], mean) for r in have if abs(r[key + tag] - mean) > 3.0]
    for f in fails:
        print("warning:" if warn_only else "FAIL:", f)
    if not fails:
        print("ok: THD rises with gain and levels stay within 3 dB, both sizes")
    return 1 if fails and not warn_only else 0


if __name__ == "__main__":
    sys.exit(main())
