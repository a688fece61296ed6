#!/usr/bin/env bash
# Runs the test suite on a busy machine, as on a laptop with a build going or a shared CI
# runner:
#   bash tools/run-tests-under-load.sh ROUNDS [extra ctest arguments]
# Each round runs `ctest -j<2 x cores>` in build/ (configured and built first when it is
# missing) while a from-scratch AddressSanitizer build of the project compiles in
# build-load/, started over whenever it finishes, so the load lasts the whole round. A
# compile beside the suite is what shows timing assumptions; plain busy loops do not.
# Prints which tests failed in each round and a summary; exits non-zero when any round
# failed. Everything it started is stopped when it ends, also on Ctrl-C. Cores are what
# the command may use: under `taskset -c 0-1` it counts two.
set -uo pipefail

if [ $# -lt 1 ] || ! [[ "$1" =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: $0 ROUNDS [extra ctest arguments]" >&2
    exit 2
fi
rounds="$1"
shift
cd "$(dirname "$0")/.."
root="$PWD"
cores=$(nproc)
logs="$root/build-load-logs"
mkdir -p "$logs"

if [ ! -f build/CTestTestfile.cmake ]; then
    echo "Configuring and building build/ first"
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DZELVO_BUILD_TESTS=ON > "$logs/build.log" 2>&1 \
        && cmake --build build -j"$cores" >> "$logs/build.log" 2>&1 \
        || { echo "building build/ failed: see $logs/build.log" >&2; exit 1; }
fi

# The load: a sanitizer build from scratch, over and over, in a session of its own so
# that it is stopped as a whole. No compiler cache: every file is compiled for real.
load_pid=""
start_load()
{
    setsid bash -c '
        while true; do
            rm -rf build-load
            cmake -S . -B build-load -DCMAKE_BUILD_TYPE=Release -DZELVO_BUILD_TESTS=ON -DZELVO_SANITIZE=address \
                -DCMAKE_C_COMPILER_LAUNCHER= -DCMAKE_CXX_COMPILER_LAUNCHER= > "$1" 2>&1
            cmake --build build-load -j"$2" >> "$1" 2>&1
            echo "load build finished with status $?; starting over" >> "$1"
        done' load "$logs/load.log" "$cores" < /dev/null &
    load_pid=$!
}

stop_load()
{
    if [ -n "$load_pid" ]; then
        kill -TERM -- "-$load_pid" 2> /dev/null
        for _ in $(seq 1 100); do
            kill -0 -- "-$load_pid" 2> /dev/null || break
            sleep 0.1
        done
        kill -KILL -- "-$load_pid" 2> /dev/null
        wait "$load_pid" 2> /dev/null
        load_pid=""
    fi
}

ctest_pid=""
on_exit()
{
    [ -n "$ctest_pid" ] && kill -TERM -- "-$ctest_pid" 2> /dev/null
    stop_load
}
trap on_exit EXIT
trap 'echo "interrupted"; exit 130' INT TERM

rm -f "$logs/load.log" "$logs"/round-*.log
start_load
# The round starts once the load build compiles (its configure step alone loads little).
for _ in $(seq 1 600); do
    grep -q "Building" "$logs/load.log" 2> /dev/null && break
    kill -0 "$load_pid" 2> /dev/null || break
    sleep 0.2
done

declare -A failureCounts=()
failedRounds=0
for round in $(seq 1 "$rounds"); do
    log="$logs/round-$round.log"
    load_before=$(cut -d' ' -f1-3 /proc/loadavg)
    # In a session of its own too: stopping it stops the tests it runs.
    (cd build && exec setsid ctest -j"$((2 * cores))" --output-on-failure "$@") > "$log" 2>&1 < /dev/null &
    ctest_pid=$!
    wait "$ctest_pid"
    status=$?
    ctest_pid=""
    load_after=$(cut -d' ' -f1-3 /proc/loadavg)

    summary=$(grep -E "tests passed, [0-9]+ tests failed out of" "$log" | tail -1)
    failed=$(sed -n '/The following tests FAILED:/,$p' "$log" | grep -E '^\s+[0-9]+ - ' | sed -E 's/^\s+[0-9]+ - //')
    echo "Round $round of $rounds (load average $load_before at the start, $load_after at the end): ${summary:-no summary, ctest exit status $status}"
    if [ "$status" -ne 0 ] || [ -n "$failed" ]; then
        failedRounds=$((failedRounds + 1))
        while IFS= read -r line; do
            [ -z "$line" ] && continue
            echo "    failed: $line"
            name="${line% (*}"
            failureCounts["$name"]=$(( ${failureCounts["$name"]:-0} + 1 ))
        done <<< "$failed"
        echo "    output: $log"
    fi
done

echo
echo "Summary: $((rounds - failedRounds)) of $rounds rounds passed on $cores cores, beside a from-scratch AddressSanitizer build."
for name in "${!failureCounts[@]}"; do
    echo "    $name failed in ${failureCounts[$name]} of $rounds rounds"
done
[ "$failedRounds" -eq 0 ]
