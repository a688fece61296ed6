"""Trains and exports all twenty models, warm-starting each gain from a trained neighbour.

    python3 train_all.py --data DATADIR --work WORKDIR [--models OUTDIR] [--slots 4]
                         [--only NAME ...] [--scale F]

Stage 1: two anchors train from scratch (gain 10.0 and 1.0); every other gain
starts from the weights of its neighbour towards the nearest anchor, so four chains
run side by side. Stage 2 continues every model on the playing plus held tones,
which pins down the harmonic balance of steady notes. Stage 3 continues the models
listed in TONE_STAGE once more with held low notes added (twice over) and keeps
snapshots; select_weights.py then picks, per gain, the snapshot (or the stage-2
weights) that best matches the reference in ESR and in the THD of a steady 110 Hz
sine, such that THD rises with gain along the whole series. Each model is two trainings
(8 and 3 channels) per stage, each a single-threaded trainer process; up to --slots
run at once. A finished pair is exported at once to OUTDIR (stage 2 replaces stage 1; after stage 3 and the selection
its models are exported again with the kept weights). Work already done in WORKDIR
(an .out file with its "done:" line) is reused, so a stopped run resumes.
--scale multiplies every step count (0.1 for a quick smoke run).
"""

import argparse
import json
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
TRAINER = os.environ.get("ZELVO_TRAINER", "/tmp/zelvo-models-build/wavenet-trainer")

# name -> the neighbour it starts from (None: from scratch). Two anchors train from
# scratch; four chains then walk the gain range, each model starting from the one before.
PARENTS = {"g10.0": None, "g1.0": None}
for chain in (["g10.0", "g9.5", "g9.0", "g8.5", "g8.0"],
              ["g10.0", "g7.5", "g7.0", "g6.5", "g6.0"],
              ["g10.0", "g5.5", "g5.0", "g4.5", "g4.0", "g3.5", "g3.0", "g2.5"],
              ["g1.0", "g1.5", "g2.0"],
              ["g1.0", "boost"]):
    for parent, child in zip(chain, chain[1:]):
        PARENTS[child] = parent

STEPS = {  # (steps, lr start, lr end): scratch, warm start from a neighbour, boost (from the clean
    # amp), and the second stage ("polish": every model again on the playing plus held tones)
    (8, "scratch"): (2000, 4e-3, 2e-4), (8, "warm"): (400, 1e-3, 1e-4), (8, "boost"): (800, 2e-3, 1e-4),
    (3, "scratch"): (3000, 4e-3, 2e-4), (3, "warm"): (800, 1e-3, 1e-4), (3, "boost"): (1200, 2e-3, 1e-4),
    (8, "polish"): (400, 5e-4, 5e-5), (3, "polish"): (800, 5e-4, 5e-5),
    (8, "tones"): (600, 5e-4, 3e-5), (3, "tones"): (2400, 1e-3, 5e-5),
}
SNAPSHOTS = 30  # per stage-3 training, for select_weights.py

# Submodels whose steady low-note distortion was off the reference after stage 2 (too
# little or too much THD on a 110 Hz sine, not rising with gain) get the third stage, as
# many runs (seeds) as given: where neighbours' THD lie close, a second run widens the
# choice. Runs after the first write WORK/NAME_cC_tonesR.*.
TONE_STAGE = {8: {"g1.0": 1, "g1.5": 2, "g2.0": 2, "g2.5": 2, "g3.0": 1},
              3: {"g1.0": 3, "g1.5": 2, "g2.0": 2, "g2.5": 2, "g3.0": 2, "g3.5": 3, "g4.0": 2, "g4.5": 2,
                  "g5.0": 2}}
TONE_PARTS = ["train", "tones", "lowtones", "lowtones"]

# The committed files were trained with this schedule; the first models of the series
# ran longer (and the first one on three threads) before the warm starts proved quick.
OVERRIDES = {
    ("g10.0", 8): {"steps": 3000, "validate_every": 100, "seed": 1, "threads": 3},
    ("g10.0", 3): {"steps": 4000, "validate_every": 200, "seed": 2},
    ("g9.5", 8): {"steps": 800}, ("g7.5", 8): {"steps": 800}, ("g5.5", 8): {"steps": 800},
}


class ExternalProcess:
    """Popen-like view of a trainer started by an earlier run of this script."""

    def __init__(self, pid, job):
        self.pid, self.job, self.returncode = pid, job, None

    def poll(self):
        try:
            os.kill(self.pid, 0)
            return None
        except OSError:
            self.returncode = 0 if self.job.result() is not None else 1
            return self.returncode


def out_file(name):
    return "Amp2_Boost.nam" if name == "boost" else "AMP1GAIN%s.wav.nam" % name[1:]


def depth(name):
    d = 0
    while PARENTS[name]:
        name = PARENTS[name]
        d += 1
    return d


def chain_length_below(name):
    children = [c for c, p in PARENTS.items() if p == name]
    return 1 + max((chain_length_below(c) for c in children), default=0)


STAGE_SUFFIX = {1: "", 2: "_polish", 3: "_tones"}


class Job:
    """One training: stage 1 starts from scratch or from a neighbour's stage-1 weights,
    stage 2 continues the model's own stage-1 weights with the held tones added, stage 3
    its stage-2 weights with the held low notes added."""

    def __init__(self, name, channels, stage, args, run=0):
        self.name, self.channels, self.stage, self.args, self.run = name, channels, stage, args, run
        self.key = (name, channels, stage) if stage < 3 else (name, channels, stage, run)
        self.parent = PARENTS[name] if stage == 1 else name
        suffix = STAGE_SUFFIX[stage] + (str(run) if run else "")
        self.stem = os.path.join(args.work, "%s_c%d%s" % (name, channels, suffix))
        self.proc = None

    def label(self):
        return "%s_c%d%s" % (self.name, self.channels, os.path.basename(self.stem)[len(self.name) + 3:].replace("_", " "))

    def result(self):
        """(steps, held-out ESR, wall s) from a finished run, else None."""
        try:
            with open(self.stem + ".out") as f:
                m = re.search(r"done: steps (\d+)\s+wall ([\d.]+) s.*held-out ESR ([\d.eE+-]+)", f.read())
        except OSError:
            return None
        return (int(m.group(1)), float(m.group(3)), float(m.group(2))) if m else None

    def adopt(self):
        """A training of this job already running (a resumed run): wait for it instead."""
        try:
            with open(self.stem + ".pid") as f:
                pid = int(f.read())
            os.kill(pid, 0)
        except (OSError, ValueError):
            return False
        self.proc = ExternalProcess(pid, self)
        print("%s adopt %s (pid %d)" % (time.strftime("%H:%M:%S"), self.label(), pid), flush=True)
        return True

    def ready(self, done):
        if self.stage > 1:
            return (self.name, self.channels, self.stage - 1) in done
        return self.parent is None or (self.parent, self.channels, 1) in done

    def start(self):
        a = self.args
        warm = self.parent is not None
        kind = {2: "polish", 3: "tones"}.get(self.stage) or ("boost" if self.name == "boost" else
                                                             "warm" if warm else "scratch")
        steps, lr, lr_end = STEPS[(self.channels, kind)]
        extra = OVERRIDES.get((self.name, self.channels), {}) if self.stage == 1 else {}
        steps = max(10, int(extra.get("steps", steps) * a.scale))
        validate_every = extra.get("validate_every", max(10, steps // 10))
        if self.stage == 3:
            validate_every = max(2, steps // SNAPSHOTS)
        seed = extra.get("seed", 1 + self.channels + 100 * len(self.name) + sum(map(ord, self.name)))
        seed += 7 * (self.stage - 1) + 1000 * self.run
        tag = self.name
        d = a.data
        parts = {1: ["train"], 2: ["train", "tones"], 3: TONE_PARTS}[self.stage]
        cmd = [TRAINER, "--mode", "train", "--channels", str(self.channels),
               "--train-in", ",".join(os.path.join(d, "%s_in.f32" % p) for p in parts),
               "--train-target", ",".join(os.path.join(d, "%s_%s.f32" % (p, tag)) for p in parts),
               "--val-in", os.path.join(d, "val_in.f32"), "--val-target", os.path.join(d, "val_%s.f32" % tag),
               "--out", self.stem + ".w", "--log", self.stem + ".log",
               "--steps", str(steps), "--batch", "16", "--segment", "8192",
               "--threads", str(extra.get("threads", 1)),
               "--lr", str(lr), "--lr-end", str(lr_end), "--validate-every", str(validate_every),
               "--seed", str(seed)]
        if warm:
            init = "%s_c%d%s.w" % (self.parent, self.channels, STAGE_SUFFIX[max(1, self.stage - 1)])
            cmd += ["--init", os.path.join(a.work, init)]
        if self.stage == 3:
            cmd += ["--snapshots", self.stem + ".s"]
        self.proc = subprocess.Popen(cmd, stdout=open(self.stem + ".out", "w"), stderr=subprocess.STDOUT)
        with open(self.stem + ".pid", "w") as f:
            f.write(str(self.proc.pid))
        print("%s start %s%s" % (time.strftime("%H:%M:%S"), self.label(),
                                " from " + self.parent if warm and self.stage == 1 else ""), flush=True)


def export(name, jobs, args, stage):
    r8, r3 = jobs[(name, 8, stage)].result(), jobs[(name, 3, stage)].result()
    steps8, steps3 = r8[0], r3[0]
    if stage == 2:
        steps8 += jobs[(name, 8, 1)].result()[0]
        steps3 += jobs[(name, 3, 1)].result()[0]
    cmd = [sys.executable, os.path.join(HERE, "export_nam.py"),
           "--c8", jobs[(name, 8, stage)].stem + ".w", "--c3", jobs[(name, 3, stage)].stem + ".w",
           "--out", os.path.join(args.models, out_file(name)),
           "--esr8", "%.6g" % r8[1], "--esr3", "%.6g" % r3[1], "--steps8", str(steps8), "--steps3", str(steps3)]
    if name == "boost":
        # The engine reads the boost resource with a fixed length; trailing spaces keep the JSON valid.
        cmd += ["--boost", "--name", "Amp2 Boost", "--pad-to", "308848"]
    else:
        cmd += ["--gain", name[1:], "--name", "AMP1 GAIN " + name[1:]]
    subprocess.run(cmd, check=True)
    print("%s exported %s (stage %d)  ESR 8ch %.5f (%d steps, %.0f s)  3ch %.5f (%d steps, %.0f s)"
          % (time.strftime("%H:%M:%S"), out_file(name), stage, r8[1], r8[0], r8[2], r3[1], r3[0], r3[2]), flush=True)


def tone_jobs(jobs):
    return [k for k in jobs if k[2] == 3]


def select_and_export(jobs, args):
    """Runs the weight selection over the finished third stage, then exports its models."""
    sel = os.path.join(args.work, "selection.json")
    outs = [jobs[k].stem + ".out" for k in tone_jobs(jobs)]
    fresh = os.path.exists(sel) and all(os.path.getmtime(sel) >= os.path.getmtime(o) for o in outs)
    if not fresh:
        print("%s selecting weights" % time.strftime("%H:%M:%S"), flush=True)
        r = subprocess.run([sys.executable, os.path.join(HERE, "select_weights.py"), "--data", args.data,
                            "--work", args.work, "--jobs", str(args.slots)])
        if r.returncode != 0:
            print("select_weights.py: THD does not rise along the whole series (exported anyway)", flush=True)
    with open(sel) as f:
        selection = json.load(f)
    names = sorted({k[0] for k in tone_jobs(jobs)}, key=lambda n: float(n[1:]))
    for name in names:
        path = os.path.join(args.models, out_file(name))
        if fresh and os.path.exists(path) and os.path.getmtime(path) >= os.path.getmtime(sel):
            continue
        r8, r3 = selection[name + "_c8"], selection[name + "_c3"]

        def steps(channels, r):
            return sum(jobs[(name, channels, st)].result()[0] for st in (1, 2)) + r["step"]

        cmd = [sys.executable, os.path.join(HERE, "export_nam.py"),
               "--c8", os.path.join(args.work, name + "_c8_final.w"),
               "--c3", os.path.join(args.work, name + "_c3_final.w"),
               "--out", path, "--esr8", "%.6g" % r8["esr_heldout"], "--esr3", "%.6g" % r3["esr_heldout"],
               "--steps8", str(steps(8, r8)), "--steps3", str(steps(3, r3)),
               "--gain", name[1:], "--name", "AMP1 GAIN " + name[1:]]
        subprocess.run(cmd, check=True)
        print("%s exported %s (stage 3)  8ch %s ESR %.5f THD %.4f  3ch %s ESR %.5f THD %.4f  (reference THD %.4f)"
              % (time.strftime("%H:%M:%S"), out_file(name), r8["label"], r8["esr_heldout"], r8["thd"],
                 r3["label"], r3["esr_heldout"], r3["thd"], r8["thd_ref"]), flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--models", default=os.path.join(ROOT, "resources", "models"))
    ap.add_argument("--slots", type=int, default=4)
    ap.add_argument("--scale", type=float, default=1.0)
    ap.add_argument("--slots-file", help="file holding the slot count, re-read while running")
    ap.add_argument("--only", nargs="*", help="train only these names (their parents must be done)")
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    os.makedirs(args.models, exist_ok=True)
    names = args.only or list(PARENTS)
    jobs = {(n, c, st): Job(n, c, st, args) for n in PARENTS for c in (8, 3) for st in (1, 2)}
    jobs.update({(n, c, 3, r): Job(n, c, 3, args, r) for c, ns in TONE_STAGE.items() for n, runs in ns.items()
                 for r in range(runs)})
    done = {k for k, j in jobs.items() if j.result() is not None}

    def priority(k):  # stage 1 along the longest chains first, then the second stage
        name, channels, stage = k[:3]
        return (stage, -chain_length_below(name) - (channels == 8), depth(name))

    pending = [k for k in sorted(jobs, key=priority) if k[0] in names and k not in done]
    exported = set()

    def pair_done(name, stage):
        return (name, 8, stage) in done and (name, 3, stage) in done

    for n in names:
        if not os.path.exists(os.path.join(args.models, out_file(n))):
            if any(k[0] == n for k in tone_jobs(jobs)):
                continue  # exported after the selection below
            for stage in (2, 1):
                if pair_done(n, stage):
                    export(n, jobs, args, stage)
                    break
    running = []
    for k in list(pending):
        if jobs[k].adopt():
            pending.remove(k)
            running.append(jobs[k])
    while pending or running:
        slots = args.slots
        if args.slots_file and os.path.exists(args.slots_file):
            with open(args.slots_file) as f:
                slots = int(f.read().strip() or slots)
        for j in list(running):
            if j.proc.poll() is not None:
                running.remove(j)
                if j.proc.returncode != 0 or j.result() is None:
                    sys.exit("training %s failed, see %s.out" % (j.label(), j.stem))
                done.add(j.key)
                if j.stage < 3 and pair_done(j.name, j.stage) and (j.name, j.stage) not in exported:
                    export(j.name, jobs, args, j.stage)
                    exported.add((j.name, j.stage))
        for k in list(pending):
            if len(running) >= slots:
                break
            if jobs[k].ready(done):
                pending.remove(k)
                jobs[k].start()
                running.append(jobs[k])
        if pending and not running and not any(jobs[k].ready(done) for k in pending):
            sys.exit("nothing can start: missing parents for " + ", ".join(jobs[k].label() for k in pending))
        time.sleep(2)
    if all(k in done for k in jobs if k[2] == 2 and k[0] != "boost") and all(k in done for k in tone_jobs(jobs)):
        select_and_export(jobs, args)
    else:
        print("stage 3 selection skipped: not every amp model has finished stages 2 and 3", flush=True)

if __name__ == "__main__":
    main()
