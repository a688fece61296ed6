"""Runs the reference amplifier (every half step of gain) and the boost over the
generated DI audio, writing the training targets next to it.

    python3 make_targets.py DATADIR [--jobs N] [--only NAME ...]
reads DATADIR/{train,val,tones,lowtones}_in.f32, writes DATADIR/{train,val,tones,lowtones}_NAME.f32
where NAME is g1.0 .. g10.0 or boost. Targets newer than their input are kept.
"""

import argparse
import os
import sys
from multiprocessing import Pool

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import refamp  # noqa: E402

GAINS = [1.0 + 0.5 * k for k in range(19)]
NAMES = ["g%.1f" % g for g in GAINS] + ["boost"]
PARTS = ("train", "val", "tones", "lowtones")


def render(job):
    datadir, name = job
    for part in PARTS:
        out = os.path.join(datadir, "%s_%s.f32" % (part, name))
        if os.path.exists(out) and os.path.getmtime(out) >= os.path.getmtime(os.path.join(datadir, part + "_in.f32")):
            continue  # already rendered from this input
        x = np.fromfile(os.path.join(datadir, part + "_in.f32"), dtype=np.float32)
        y = refamp.boost(x) if name == "boost" else refamp.amp(x, float(name[1:]))
        y.astype(np.float32).tofile(out)
    return name


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("datadir")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--only", nargs="*")
    args = ap.parse_args()
    names = args.only or NAMES
    with Pool(args.jobs) as pool:
        for name in pool.imap_unordered(render, [(args.datadir, n) for n in names]):
            print("target", name, flush=True)


if __name__ == "__main__":
    main()
