#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer (float-to-int overflow included, no recovery) in build-fuzz/
# and runs each, one after the other, for SECONDS on its corpus:
#   bash tools/run-fuzzers.sh 600                every target (model wav state preset component settings)
#   bash tools/run-fuzzers.sh 1800 wav model     only those
#   bash tools/run-fuzzers.sh --large 1800 state preset
# --large lets inputs grow to the 1 MB limit of outside XML (plus a state block's
# 9 bytes) instead of 64 KB, with the same per-input timeout of FUZZ_TIMEOUT (10 s:
# a 1 MB preset input takes 2-4 s under the sanitizers on an idle machine, every restore
# of its round trip writing the state once more to measure its save, and twice that
# beside a build; one read in quadratic time took 8.6 s without them).
# The repository corpus (tests/fuzz/corpus/<target>) is
# copied into a working corpus, fuzz-runs/<target>/corpus, which keeps what the run adds;
# crashes, timeouts (an input running longer than FUZZ_TIMEOUT seconds: a hang), memory
# blow-ups and leaks go to fuzz-runs/<target>/findings. Copy a finding into the target's
# corpus folder once it is fixed: the ordinary test build replays that folder.
# A target with a dictionary (tests/fuzz/<target>.dict, written by make_corpus.py) runs
# with it: libFuzzer inserts its entries (the value tree's attribute forms, the state's
# property names and parameter IDs, character references) into inputs.
# Per target it prints executions per second, total executions, coverage (libFuzzer's
# cov: edges, ft: features) and the finding files.
# Environment: FUZZ_WORKERS (processes per target; default half the cores, at most 4),
# FUZZ_TIMEOUT (seconds per input, default 10), FUZZ_RSS_MB (memory per process, default
# 2048), FUZZ_BUILD_JOBS (build parallelism, default the cores), FUZZ_SKIP_BUILD=1 (run
# the targets as last built, e.g. while another run of this script is building).
set -euo pipefail
cd "$(dirname "$0")/.."

all_targets=(model wav state preset component settings)
max_len=65536
if [ "${1:-}" = "--large" ]; then
    max_len=$(( 1024 * 1024 + 9 ))
    shift
fi
if [ $# -lt 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]]; then
    echo "usage: $0 [--large] SECONDS [target...]   (targets: ${all_targets[*]})" >&2
    exit 2
fi
seconds="$1"
shift
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all_targets[@]}")
for target in "${targets[@]}"; do
    [ -d "tests/fuzz/corpus/$target" ] || { echo "unknown target: $target" >&2; exit 2; }
done

cores="$(nproc)"
workers="${FUZZ_WORKERS:-$(( cores / 2 > 4 ? 4 : (cores / 2 > 0 ? cores / 2 : 1) ))}"
timeout="${FUZZ_TIMEOUT:-10}"
rss="${FUZZ_RSS_MB:-2048}"

if [ -z "${FUZZ_SKIP_BUILD:-}" ]; then
    bash tools/setup-debian.sh fuzz
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Release -DZELVO_BUILD_TESTS=ON -DZELVO_SANITIZE=fuzz > /dev/null
    # The build runs its own tools (the resource embedder), instrumented too.
    ASAN_OPTIONS=detect_leaks=0 cmake --build build-fuzz -j"${FUZZ_BUILD_JOBS:-$cores}" \
        --target $(printf 'fuzz_%s ' "${targets[@]}")
fi

export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

summary=()
for target in "${targets[@]}"; do
    run="$PWD/fuzz-runs/$target"
    mkdir -p "$run/corpus" "$run/findings" "$run/logs"
    # The targets write each input to a file: in memory when the machine has a tmpfs.
    scratch="$(mktemp -d "$( [ -w /dev/shm ] && echo /dev/shm || echo "$run")/zelvo-fuzz-$target-XXXXXX")"
    cp -n tests/fuzz/corpus/"$target"/* "$run/corpus/" 2> /dev/null || true
    # Descriptions of large inputs (*.repeat) become the inputs they describe.
    python3 tests/fuzz/expand_corpus.py "tests/fuzz/corpus/$target" "$run/corpus"
    log="$run/logs/run-$(date -u +%Y%m%dT%H%M%SZ).log"
    echo "== $target: ${seconds} s, $workers worker(s), inputs up to $max_len bytes, timeout $timeout s, log $log"
    before="$(ls "$run/findings")"
    binary="$PWD/build-fuzz/tests/fuzz/fuzz_$target"
    dictionary=()
    [ -f "tests/fuzz/$target.dict" ] && dictionary=(-dict="$PWD/tests/fuzz/$target.dict")
    # Fork mode keeps fuzzing after a finding; each worker process is restarted anew.
    (cd "$run/logs" && TMPDIR="$scratch" "$binary" \
        -fork="$workers" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
        -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb="$rss" -malloc_limit_mb="$rss" \
        -max_len="$max_len" -artifact_prefix="$run/findings/" -print_final_stats=1 "${dictionary[@]}" \
        "$run/corpus" > "$log" 2>&1) || true
    rm -rf "$scratch"

    # The last status line of fork mode: "#<runs>: cov: <edges> ft: <features> corp: <n> exec/s <n> ... time: <s>s ..."
    status="$(grep -E '^#[0-9]+: cov:' "$log" | tail -n 1 || true)"
    runs="$(sed -nE 's/^#([0-9]+):.*/\1/p' <<< "$status")"
    cov="$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<< "$status")"
    ft="$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<< "$status")"
    # Fork mode's exec/s is the last job's; the run's average is executions over time.
    took="$(sed -nE 's/.* time: ([0-9]+)s.*/\1/p' <<< "$status")"
    rate="$( [ -n "$runs" ] && [ "${took:-0}" -gt 0 ] && echo $(( runs / took )) || echo "?")"
    new="$(comm -13 <(printf '%s\n' "$before" | sort) <(ls "$run/findings" | sort) | sed '/^$/d')"
    line="$target: ${rate:-?} exec/s, ${runs:-?} executions, cov ${cov:-?} ft ${ft:-?}, $(printf '%s' "$new" | grep -c . || true) new finding(s)"
    summary+=("$line")
    echo "$line"
    [ -n "$new" ] && printf '    %s\n' $(printf '%s\n' "$new" | sed "s|^|$run/findings/|")
done

echo "== summary"
printf '%s\n' "${summary[@]}"
