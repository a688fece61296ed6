"""Chooses the weights each amp model keeps after the third training stage.

    python3 select_weights.py --data DATADIR --work WORKDIR [--jobs N]

Candidates for a submodel (gain g, 8 or 3 channels): its stage-2 weights and, when the
third stage ran for it, every snapshot that stage wrote. Each candidate is scored on
the first 8 s of the held-out audio (the slice the trainer itself selects on; the rest
stays untouched) and on the THD of a 110 Hz sine at -12 dBFS, measured as the gain-series
plot measures it, against the reference amplifier:

    cost = ESR / ESR(stage 2) + (THD error / 5 %)^2

Candidates whose ESR is more than 30 % above the stage-2 weights' are dropped. Then,
per channel count, one candidate per gain is picked so that the summed cost is least and
the THD rises with gain over the whole series: each half step by at least 15 % of the
reference's own rise there (and at least 0.5 %), so neighbours do not come out equal. The choice
goes to WORKDIR/gNAME_cC_final.w and WORKDIR/selection.json (with the full held-out ESR
of the kept weights). Exits non-zero when no rising choice exists.
"""

import argparse
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from multiprocessing import Pool

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import measure  # noqa: E402
import refamp  # noqa: E402

TRAINER = os.environ.get("ZELVO_TRAINER", "/tmp/zelvo-models-build/wavenet-trainer")
GAINS = [1.0 + 0.5 * k for k in range(19)]
RATE = measure.RATE
SELECT_SECONDS = 8  # matches the trainer's own selection slice
ESR_SLACK = 1.3
THD_TOLERANCE = 0.05
RISE_SHARE = 0.15
RISE_MIN = 0.005
GAP = 9600  # silence between the probe parts, longer than the model's receptive field


def stage2_weights(work, name, channels):
    for suffix in ("_polish", ""):
        path = os.path.join(work, "%s_c%d%s.w" % (name, channels, suffix))
        if os.path.exists(path):
            return path
    return None


def candidates(work, name, channels):
    """(label, steps, path): the stage-2 weights first, then the snapshots of every
    third-stage run (label "tones" + run + "@" + step)."""
    out = [("stage2", 0, stage2_weights(work, name, channels))]
    snaps = []
    for p in glob.glob(os.path.join(work, "%s_c%d_tones*.s*.w" % (name, channels))):
        m = re.search(r"_tones(\d*)\.s(\d+)\.w$", p)
        if m:
            snaps.append((int(m.group(1) or 0), int(m.group(2)), p))
    out += [("tones%d@%d" % (r, st), st, p) for r, st, p in sorted(snaps)]
    return out


def render(channels, weights, x):
    with tempfile.TemporaryDirectory() as tmp:
        inp, out = os.path.join(tmp, "in.f32"), os.path.join(tmp, "out.f32")
        np.asarray(x, dtype=np.float32).tofile(inp)
        subprocess.run([TRAINER, "--mode", "render", "--channels", str(channels), "--init", weights,
                        "--val-in", inp, "--out", out], check=True, stdout=subprocess.DEVNULL)
        return np.fromfile(out, dtype=np.float32)


def esr(y, t):
    t = t.astype(np.float64)
    return float(np.sum((y - t) ** 2) / np.sum(t ** 2))


def evaluate(job):
    """THD and 8 s held-out ESR of one candidate, from one render of sine, silence, audio."""
    data, name, channels, label, steps, path = job
    s = measure.sine()
    val = np.fromfile(os.path.join(data, "val_in.f32"), dtype=np.float32)[:SELECT_SECONDS * RATE]
    target = np.fromfile(os.path.join(data, "val_%s.f32" % name), dtype=np.float32)[:len(val)]
    y = render(channels, path, np.concatenate([s, np.zeros(GAP, np.float32), val]))
    return {"name": name, "channels": channels, "label": label, "step": steps, "path": path,
            "thd": measure.thd(y[:len(s)]), "esr_select": esr(y[len(s) + GAP:], target)}


def full_esr(job):
    data, name, channels, path = job
    val = np.fromfile(os.path.join(data, "val_in.f32"), dtype=np.float32)
    target = np.fromfile(os.path.join(data, "val_%s.f32" % name), dtype=np.float32)
    return esr(render(channels, path, val), target)


def reference_thd(g):
    return measure.thd(refamp.amp(measure.sine(), g))


def choose_rising(rows, rises):
    """rows[i]: list of (cost, thd) per candidate for gain i. Least total cost with THD
    rising by the factor rises[i] from gain i-1 to i (dynamic programming); None when
    impossible."""
    best = [(c, None) for c, _ in rows[0]]
    back = [best]
    for i in range(1, len(rows)):
        cur = []
        for c, t in rows[i]:
            opts = [(best[k][0] + c, k) for k, (_, tp) in enumerate(rows[i - 1])
                    if best[k][0] is not None and t > tp * rises[i]]
            cur.append(min(opts) if opts else (None, None))
        best = cur
        back.append(best)
    ends = [(c, k) for k, (c, _) in enumerate(best) if c is not None]
    if not ends:
        return None
    k = min(ends)[1]
    picks = [k]
    for i in range(len(rows) - 1, 0, -1):
        k = back[i][k][1]
        picks.append(k)
    return picks[::-1]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--jobs", type=int, default=4)
    args = ap.parse_args()
    names = ["g%.1f" % g for g in GAINS]
    jobs = []
    for name in names:
        for channels in (8, 3):
            for label, steps, path in candidates(args.work, name, channels):
                if path is None:
                    sys.exit("no stage-2 weights for %s_c%d in %s" % (name, channels, args.work))
                jobs.append((args.data, name, channels, label, steps, path))
    with Pool(args.jobs) as pool:
        ref = dict(zip(names, pool.map(reference_thd, GAINS)))
        results = pool.map(evaluate, jobs)
    selection, failed = {}, False
    for channels in (8, 3):
        rows, cands = [], []
        for name in names:
            mine = [r for r in results if r["name"] == name and r["channels"] == channels]
            base = mine[0]["esr_select"]
            keep = [r for r in mine if r["label"] == "stage2" or r["esr_select"] <= ESR_SLACK * base]
            for r in keep:
                r["thd_error"] = r["thd"] / ref[name] - 1.0
                r["cost"] = r["esr_select"] / base + (r["thd_error"] / THD_TOLERANCE) ** 2
            cands.append(keep)
            rows.append([(r["cost"], r["thd"]) for r in keep])
        rises = [1.0] + [1.0 + max(RISE_MIN, RISE_SHARE * (ref[b] / ref[a] - 1.0)) for a, b in zip(names, names[1:])]
        picks = choose_rising(rows, rises)
        if picks is None:
            print("%d channels: no choice of weights gives a rising THD series; keeping the cheapest each" % channels)
            failed = True
            picks = [min(range(len(r)), key=lambda k, r=r: r[k][0]) for r in rows]
        for name, keep, k in zip(names, cands, picks):
            selection["%s_c%d" % (name, channels)] = dict(keep[k], thd_ref=ref[name], candidates=len(keep))
    with Pool(args.jobs) as pool:
        keys = sorted(selection)
        fulls = pool.map(full_esr, [(args.data, selection[k]["name"], selection[k]["channels"],
                                     selection[k]["path"]) for k in keys])
    for k, e in zip(keys, fulls):
        selection[k]["esr_heldout"] = e
        shutil.copyfile(selection[k]["path"], os.path.join(args.work, k + "_final.w"))
    for channels in (8, 3):
        print("%d channels: gain  kept        ESR(8 s)  ESR(30 s)  THD     ref     error" % channels)
        for name in names:
            r = selection["%s_c%d" % (name, channels)]
            print("            %-5s %-11s %.5f   %.5f    %.4f  %.4f  %+5.1f%%"
                  % (name[1:], r["label"], r["esr_select"], r["esr_heldout"], r["thd"], r["thd_ref"],
                     100 * r["thd_error"]))
    with open(os.path.join(args.work, "selection.json"), "w") as f:
        json.dump(selection, f, indent=1, sort_keys=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
