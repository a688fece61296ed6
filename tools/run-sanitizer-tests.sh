#!/usr/bin/env bash
# Installs what is needed, builds every test with a sanitizer and runs them:
#   bash tools/run-sanitizer-tests.sh address   AddressSanitizer + UndefinedBehaviorSanitizer
#   bash tools/run-sanitizer-tests.sh thread    ThreadSanitizer
# Each kind builds in its own folder (build-address, build-thread); any finding fails its test.
set -euo pipefail
kind="${1:-address}"
case "$kind" in
    address|thread) ;;
    *) echo "usage: $0 [address|thread]" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
bash tools/setup-debian.sh
cmake -S . -B "build-$kind" -DCMAKE_BUILD_TYPE=Release -DZELVO_BUILD_TESTS=ON -DZELVO_SANITIZE="$kind"
cmake --build "build-$kind" -j"$(nproc)"
cd "build-$kind"
export ASAN_OPTIONS="detect_leaks=1:strict_init_order=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/../tools/thread-sanitizer-suppressions.txt"
ctest --output-on-failure -j"$(nproc)"
