"""Writes a trained pair of WaveNets (3 and 8 channels) as one .nam SlimmableContainer.

    python3 export_nam.py --c3 W3.f32 --c8 W8.f32 --out FILE.nam --name NAME
        [--gain G | --boost] [--esr8 E] [--esr3 E] [--steps8 N] [--steps3 N] [--pad-to BYTES]

The weight files are raw float32 in the model file's flat order (the trainer's
output). Numbers are written with 9 significant digits, enough to round-trip
float32, and always with a fraction or exponent so every reader takes them as floats.
"""

import argparse
import datetime
import json

import numpy as np

TOOL = "zelvo-wavenet-trainer"
VERSION = "0.7.0"
RATE = 48000
DILATIONS = [1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41, 101, 239, 1, 13, 1, 3, 7, 17, 41, 101, 239]
KERNELS = [15 if i in (14, 15) else 6 for i in range(23)]
HEAD_SCALE = 0.01
COUNTS = {3: 1871, 8: 12146}


def weight_count(c):
    return 179 * c * c + 86 * c + 2


def wavenet_config(channels):
    film = {"active": False, "shift": True, "groups": 1}
    n = len(DILATIONS)
    layer = {
        "input_size": 1,
        "condition_size": 1,
        "head": {"out_channels": 1, "kernel_size": 16, "bias": True},
        "channels": channels,
        "kernel_sizes": KERNELS,
        "dilations": DILATIONS,
        "activation": [{"type": "LeakyReLU", "negative_slope": 0.01} for _ in range(n)],
        "bottleneck": channels,
        "head1x1": {"active": False, "out_channels": 1, "groups": 1},
        "layer1x1": {"active": True, "groups": 1},
        "groups_input": 1,
        "groups_input_mixin": 1,
    }
    for key in ["conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
                "activation_pre_film", "activation_post_film", "layer1x1_post_film", "head1x1_post_film"]:
        layer[key] = dict(film)
    layer["gating_mode"] = ["none"] * n
    layer["secondary_activation"] = [None] * n
    layer["slimmable"] = None
    return {"layers": [layer], "head": None, "head_scale": HEAD_SCALE}


class Float32List:
    """Marks a list of float32 values to be printed compactly."""

    def __init__(self, values):
        self.values = values


def fmt(v):
    s = format(float(v), ".9g")
    if s in ("nan", "inf", "-inf"):
        raise ValueError("non-finite weight")
    if "." not in s and "e" not in s:
        s += ".0"
    return s


def dumps(obj):
    """Compact JSON, with float32 weight lists printed by fmt()."""
    if isinstance(obj, Float32List):
        return "[" + ",".join(fmt(v) for v in obj.values) + "]"
    if isinstance(obj, dict):
        return "{" + ",".join(json.dumps(k) + ":" + dumps(v) for k, v in obj.items()) + "}"
    if isinstance(obj, (list, tuple)):
        return "[" + ",".join(dumps(v) for v in obj) + "]"
    return json.dumps(obj)


def load_weights(path, channels):
    w = np.fromfile(path, dtype=np.float32)
    if len(w) != weight_count(channels) or len(w) != COUNTS[channels]:
        raise SystemExit("%s: %d weights, expected %d" % (path, len(w), COUNTS[channels]))
    if not np.all(np.isfinite(w)):
        raise SystemExit("%s: non-finite weights" % path)
    w = w.copy()
    w[-1] = np.float32(HEAD_SCALE)  # the reader takes the head scale from the last weight
    return w


def now_date():
    d = datetime.datetime.now(datetime.timezone.utc)
    return {"year": d.year, "month": d.month, "day": d.day, "hour": d.hour, "minute": d.minute, "second": d.second}


def build(args):
    date = now_date()
    if args.boost:
        base = {"gear_type": "pedal", "gear_make": "Zelvo", "gear_model": "Amp2 Boost", "tone_type": "overdrive"}
    else:
        g = args.gain
        tone = "clean" if g < 3.0 else "crunch" if g < 6.0 else "hi_gain"
        base = {"gear_type": "amp", "gear_make": "Zelvo", "gear_model": "AMP1", "tone_type": tone,
                "gain": round((g - 1.0) / 9.0, 4), "amp_gain": g}

    def sub(channels, path, esr, steps):
        meta = {"name": "%s (%d channels)" % (args.name, channels), "modeled_by": TOOL, "date": date}
        meta.update(base)
        meta["training"] = {"tool": TOOL, "esr": esr, "steps": steps,
                            "data": "generated DI through the reference amplifier (tools/models)"}
        return {"version": VERSION, "metadata": meta, "architecture": "WaveNet", "config": wavenet_config(channels),
                "weights": Float32List(load_weights(path, channels)), "sample_rate": RATE}

    meta = {"name": args.name, "modeled_by": TOOL, "date": date}
    meta.update(base)
    meta["training"] = {"tool": TOOL, "esr": args.esr8, "esr_slim": args.esr3}
    return {
        "version": VERSION,
        "metadata": meta,
        "architecture": "SlimmableContainer",
        "config": {"submodels": [
            {"max_value": 0.5, "model": sub(3, args.c3, args.esr3, args.steps3)},
            {"max_value": 1.0, "model": sub(8, args.c8, args.esr8, args.steps8)},
        ]},
        "weights": [],
        "sample_rate": RATE,
    }


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--c3", required=True)
    ap.add_argument("--c8", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--name", required=True)
    ap.add_argument("--gain", type=float)
    ap.add_argument("--boost", action="store_true")
    ap.add_argument("--esr8", type=float)
    ap.add_argument("--esr3", type=float)
    ap.add_argument("--steps8", type=int)
    ap.add_argument("--steps3", type=int)
    ap.add_argument("--pad-to", type=int, default=0,
                    help="pad with trailing spaces to exactly this many bytes (for readers of a fixed length)")
    args = ap.parse_args()
    if args.boost == (args.gain is not None):
        raise SystemExit("give exactly one of --gain or --boost")
    text = dumps(build(args)) + "\n"
    data = text.encode("utf-8")
    if args.pad_to:
        if len(data) > args.pad_to:
            raise SystemExit("model is %d bytes, more than --pad-to %d" % (len(data), args.pad_to))
        data += b" " * (args.pad_to - len(data))
    json.loads(data.decode("utf-8"))  # must stay valid JSON
    with open(args.out, "wb") as f:
        f.write(data)
    print("%s: %d bytes" % (args.out, len(data)))


if __name__ == "__main__":
    main()
