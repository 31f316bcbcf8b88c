#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test.
#   scripts/test.sh            the sanitizer build CI runs (build/asan)
#   scripts/test.sh --tsan     the same suites under ThreadSanitizer (build/tsan)
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize="address,undefined"
dir="build/asan"
if [[ "${1:-}" == "--tsan" ]]; then
  sanitize="thread"
  dir="build/tsan"
  shift
fi

bash scripts/setup.sh
jobs=$(nproc)
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DOSTRAVANE_SANITIZE="$sanitize" -DOSTRAVANE_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$jobs"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@"
