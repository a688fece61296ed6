#!/usr/bin/env python3
"""Plants each fault of a list in scratch copies of the repository, one at a time,
rebuilds the test binary that should catch it, runs it and prints the faults no test
caught.

List format (faults.txt): one fault per line, four fields separated by " | ":
    file | original text | replacement | test binary [gtest filter]
The original text must occur exactly once in the file ("\\n" stands for a line break;
an empty replacement drops the text). A fault whose original text is missing or not
unique is reported as not applicable. With a filter, a fault that survives the
filtered run is run again against the whole binary before it counts as a survivor.
"""
import argparse
import concurrent.futures
import os
import pathlib
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]


class Fault:
    def __init__(self, line_number, file, original, replacement, target, gtest_filter):
        self.line_number = line_number
        self.file = file
        self.original = original
        self.replacement = replacement
        self.target = target
        self.gtest_filter = gtest_filter
        self.outcome = None
        self.detail = ""
        self.without = None

    def label(self):
        original = self.original.replace("\n", "\\n")
        replacement = self.replacement.replace("\n", "\\n")
        return f"#{self.line_number} {self.file}: '{original}' -> '{replacement}'"


def read_faults(path):
    faults = []
    for number, raw in enumerate(path.read_text().splitlines(), start=1):
        if not raw.strip() or raw.lstrip().startswith("#"):
            continue
        fields = raw.split(" | ")
        if len(fields) != 4:
            sys.exit(f"{path}:{number}: expected 4 fields separated by ' | ', found {len(fields)}")
        file, original, replacement, test = (f.strip() if i in (0, 3) else f for i, f in enumerate(fields))
        unescape = lambda text: text.replace("\\n", "\n")
        target, _, gtest_filter = test.partition(" ")
        faults.append(Fault(number, file, unescape(original), unescape(replacement), target, gtest_filter.strip()))
    return faults


def source_files():
    listing = subprocess.run(["git", "ls-files", "-co", "--exclude-standard", "-z"], cwd=ROOT,
                             check=True, capture_output=True).stdout.decode()
    return [f for f in listing.split("\0") if f and not f.startswith("build")]


def sync_copy(copy):
    """Copies changed files only, so that unchanged ones keep their times and the
    scratch build stays incremental."""
    for relative in source_files():
        source, target = ROOT / relative, copy / relative
        if not source.is_file():
            continue
        data = source.read_bytes()
        if target.is_file() and target.read_bytes() == data:
            continue
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(data)
        shutil.copymode(source, target)


def run(command, cwd, timeout, env=None):
    try:
        result = subprocess.run(command, cwd=cwd, capture_output=True, timeout=timeout, env=env)
        return result.returncode, (result.stdout + result.stderr).decode(errors="replace")
    except subprocess.TimeoutExpired:
        return None, "timed out"


class ScratchCopy:
    def __init__(self, path, build_jobs):
        self.path = path
        self.build = path / "build"
        self.build_jobs = build_jobs
        # Paths relative to the copy let every copy share the compiler cache.
        self.env = dict(os.environ, CCACHE_BASEDIR=str(path))

    def configure(self):
        if (self.build / "CMakeCache.txt").exists():
            return
        code, output = run(["cmake", "-S", ".", "-B", "build", "-DCMAKE_BUILD_TYPE=Release", "-DZELVO_BUILD_TESTS=ON",
                            "-DCMAKE_CXX_COMPILER_LAUNCHER=ccache", "-DCMAKE_C_COMPILER_LAUNCHER=ccache"],
                           self.path, 1800, self.env)
        if code != 0:
            sys.exit(f"configuring {self.path} failed:\n{output[-3000:]}")

    def build_target(self, target, timeout):
        return run(["cmake", "--build", "build", "-j", str(self.build_jobs), "--target", target], self.path, timeout, self.env)

    def binary(self, target):
        for candidate in self.build.rglob(target):
            if candidate.is_file() and os.access(candidate, os.X_OK):
                return candidate
        return None

    def run_tests(self, target, gtest_filter, timeout):
        binary = self.binary(target)
        if binary is None:
            return None, f"no binary {target}"
        with tempfile.TemporaryDirectory(prefix="mutant-home-") as home:
            tmp = pathlib.Path(home) / "tmp"
            tmp.mkdir()
            env = dict(os.environ, HOME=home, TMPDIR=str(tmp))
            command = [str(binary), "--gtest_fail_fast", "--gtest_brief=1"]
            if gtest_filter:
                command.append(f"--gtest_filter={gtest_filter}")
            return run(command, binary.parent, timeout, env)


def try_fault(copy, fault, args):
    """Returns (outcome, detail, outcome without the tests matching --compare-without)."""
    path = copy.path / fault.file
    original_text = path.read_text()
    path.write_text(original_text.replace(fault.original, fault.replacement, 1))
    try:
        code, output = copy.build_target(fault.target, args.build_timeout)
        if code != 0:
            return "does not build", output.strip().splitlines()[-1] if output.strip() else "", None

        def caught(gtest_filter):
            code, _ = copy.run_tests(fault.target, gtest_filter, args.test_timeout)
            return code != 0

        def caught_by(exclude=""):
            """Filtered run first; a survivor is run again on the whole binary."""
            suffix = f"-{exclude}" if exclude else ""
            if caught((fault.gtest_filter or "*") + suffix):
                return True
            return bool(fault.gtest_filter) and caught("*" + suffix)

        if not args.compare_without:
            return ("caught", "", None) if caught_by() else ("SURVIVED", "", None)
        # Without the newer tests only the fault's own filter runs (no second run on the
        # whole binary): a quick, slightly pessimistic comparison.
        if caught((fault.gtest_filter or "*") + "-" + args.compare_without):
            return "caught", "", "caught"
        if caught_by():
            return "caught", "not by the older tests of its filter", "SURVIVED"
        return "SURVIVED", "", "SURVIVED"
    finally:
        path.write_text(original_text)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--list", default=str(ROOT / "tools/mutants/faults.txt"))
    parser.add_argument("--work", default=str(ROOT / "build/mutants"), help="scratch copies live here")
    parser.add_argument("--copies", type=int, default=2, help="scratch copies working in parallel")
    parser.add_argument("--build-jobs", type=int, default=2, help="compiler jobs per copy")
    parser.add_argument("--only", default="", help="only faults whose file contains this text")
    parser.add_argument("--faults", default="", help="only these faults, by line number in the list: 12,40,50-55")
    parser.add_argument("--build-timeout", type=int, default=1800)
    parser.add_argument("--test-timeout", type=int, default=900)
    parser.add_argument("--check", action="store_true", help="only tell which faults apply to this tree")
    parser.add_argument("--compare-without", default="", metavar="GTEST_PATTERN",
                        help="also tell which faults the tests of their filter without these (e.g. newly added suites) let through")
    args = parser.parse_args()

    faults = [f for f in read_faults(pathlib.Path(args.list)) if args.only in f.file]
    if args.faults:
        chosen = set()
        for item in args.faults.split(","):
            first, _, last = item.partition("-")
            chosen.update(range(int(first), int(last or first) + 1))
        faults = [f for f in faults if f.line_number in chosen]
    runnable = []
    for fault in faults:
        path = ROOT / fault.file
        count = path.read_text().count(fault.original) if path.is_file() else 0
        if count != 1:
            fault.outcome = "not applicable"
            fault.detail = "original text not found" if count == 0 else f"original text found {count} times"
        else:
            runnable.append(fault)

    if args.check:
        for fault in faults:
            print(f"{fault.outcome or 'applicable':15} {fault.label()}" + (f"  ({fault.detail})" if fault.detail else ""))
        return 0

    work = pathlib.Path(args.work).resolve()
    copies = [ScratchCopy(work / f"copy{i}", args.build_jobs) for i in range(max(1, args.copies))]
    targets = sorted({f.target for f in runnable})
    started = time.time()
    for copy in copies:
        copy.path.mkdir(parents=True, exist_ok=True)
        sync_copy(copy.path)
        copy.configure()
    print(f"{len(runnable)} faults to plant in {len(copies)} copies; building {', '.join(targets)}", flush=True)

    # The unchanged sources must build and pass, or every fault would look caught.
    def baseline(copy):
        for target in targets:
            code, output = copy.build_target(target, args.build_timeout)
            if code != 0:
                return f"{copy.path}: {target} does not build:\n{output[-3000:]}"
            if copy is not copies[0]:
                continue  # the copies hold the same sources: one test run tells for all
            code, output = copy.run_tests(target, "", args.test_timeout)
            if code != 0:
                return f"{copy.path}: {target} fails without any fault:\n{output[-3000:]}"
        return None

    with concurrent.futures.ThreadPoolExecutor(len(copies)) as pool:
        for problem in pool.map(baseline, copies):
            if problem:
                sys.exit(problem)
    print(f"baseline green after {time.time() - started:.0f} s", flush=True)

    pending = queue.Queue()
    for fault in runnable:
        pending.put(fault)
    lock = threading.Lock()

    def worker(copy):
        while True:
            try:
                fault = pending.get_nowait()
            except queue.Empty:
                return
            fault.outcome, fault.detail, fault.without = try_fault(copy, fault, args)
            with lock:
                print(f"{fault.outcome:15} {fault.label()}" + (f"  ({fault.detail})" if fault.detail else ""), flush=True)

    threads = [threading.Thread(target=worker, args=(copy,)) for copy in copies]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()

    print(f"\n=== {len(faults)} faults in {time.time() - started:.0f} s ===")
    for outcome in ("caught", "SURVIVED", "does not build", "not applicable"):
        chosen = [f for f in faults if f.outcome == outcome]
        print(f"{outcome}: {len(chosen)}")
        if outcome != "caught":
            for fault in chosen:
                print(f"    {fault.label()}" + (f"  ({fault.detail})" if fault.detail else ""))
    if args.compare_without:
        chosen = [f for f in faults if f.without == "SURVIVED"]
        print(f"without {args.compare_without}: {len(chosen)} survived")
        for fault in chosen:
            print(f"    {fault.label()}")
    return 1 if any(f.outcome == "SURVIVED" for f in faults) else 0


if __name__ == "__main__":
    sys.exit(main())
