"""Writes the small render fixture: 0.25 s of held-out DI and the trainer's own
output for one exported model (8 channels as expected.f32, 3 channels as
expected_slim.f32), so a player of the .nam file can be checked against it.

    python3 make_fixture.py --data DATADIR --work WORKDIR --name g10.0 [--out DIR]
"""

import argparse
import json
import os
import subprocess

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
TRAINER = os.environ.get("ZELVO_TRAINER", "/tmp/zelvo-models-build/wavenet-trainer")
LENGTH = 12000


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--name", default="g10.0")
    ap.add_argument("--out", default=os.path.join(HERE, "fixtures"))
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    val = np.fromfile(os.path.join(args.data, "val_in.f32"), dtype=np.float32)
    # The loudest quarter second of the playing (first 20 s), so the fixture exercises the clipping.
    starts = range(0, 48000 * 20 - LENGTH, LENGTH // 4)
    offset = max(starts, key=lambda s: float(np.sum(np.square(val[s:s + LENGTH]))))
    x = val[offset:offset + LENGTH]
    inp = os.path.join(args.out, "IN.f32")
    x.tofile(inp)
    for channels, name in [(8, "expected.f32"), (3, "expected_slim.f32")]:
        # The exported weights: chosen after stage 3, else stage 2's, else stage 1's.
        for suffix in ("_final", "_polish", ""):
            weights = os.path.join(args.work, "%s_c%d%s.w" % (args.name, channels, suffix))
            if os.path.exists(weights):
                break
        subprocess.run([TRAINER, "--mode", "render", "--channels", str(channels), "--init", weights,
                        "--val-in", inp, "--out", os.path.join(args.out, name)], check=True)
    model = "AMP1GAIN%s.wav.nam" % args.name[1:]
    info = {"model": model, "input": "IN.f32", "rate": 48000,
            "expected": {"1.0": "expected.f32", "0.25": "expected_slim.f32"},
            "note": "raw mono float32 little-endian; outputs of the prewarmed model, size control 1.0 and 0.25"}
    with open(os.path.join(args.out, "fixture.json"), "w") as f:
        json.dump(info, f, indent=1)
        f.write("\n")
    y = np.fromfile(os.path.join(args.out, "expected.f32"), dtype=np.float32)
    print("fixture for %s: input peak %.3f, output peak %.3f" % (model, np.abs(x).max(), np.abs(y).max()))


if __name__ == "__main__":
    main()
