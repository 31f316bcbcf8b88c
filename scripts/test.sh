#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test.
#   scripts/test.sh                          the sanitizer build CI runs (build/asan)
#   scripts/test.sh --tsan                   the same suites under ThreadSanitizer (build/tsan)
#   scripts/test.sh --suites "runtime;http"  only these components' suites (and what they need)
#   scripts/test.sh --bench                  also compiles the benchmarks (not linked, not run)
# Further arguments go to ctest (-R Ws, --repeat until-fail:20...).
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize="address,undefined"
dir="build/asan"
suites=""
bench=OFF
while (($# > 0)); do
  case "$1" in
    --tsan) sanitize="thread"; dir="build/tsan"; shift ;;
    --suites) suites="$2"; shift 2 ;;
    --bench) bench=ON; shift ;;
    *) break ;;
  esac
done

build_start=$(date +%s)
bash scripts/setup.sh
source scripts/ccache-env.sh
jobs=${OSTRAVANE_JOBS:-$(nproc)}
# The benchmarks are built by scripts/build.sh (optimised); here only on
# request: in the sanitizer tree they cost a third of a cold build.
# Line tables only (-g1): enough for the sanitizers' reports, and cheaper
# to compile and link than full debug information; configure a tree of your
# own with -g for a debugger.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 \
  -DOSTRAVANE_SANITIZE="$sanitize" -DOSTRAVANE_BUILD_BENCH="$bench" \
  -DOSTRAVANE_TEST_SUITES="$suites" "${ccache_launcher[@]}" >/dev/null
if [[ -n "$suites" ]]; then
  targets=()
  IFS=';' read -ra names <<< "$suites"
  for n in "${names[@]}"; do targets+=("ostravane_${n}_tests"); done
  cmake --build "$dir" -j "$jobs" --target "${targets[@]}"
else
  cmake --build "$dir" -j "$jobs"
fi

echo "== build of $dir: wall $(( $(date +%s) - build_start )) s"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@"
