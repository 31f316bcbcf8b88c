#!/usr/bin/env bash
# Measures CI as a two-core machine would run it: .ci/run in a fresh clone of
# HEAD pinned to two CPUs with two build jobs, first with an empty compiler
# cache, then again in a second fresh clone with the cache the first left
# (after a one-file change, so that something is rebuilt as after an edit).
# Prints both wall times, the ten slowest objects of the cold build, and the
# cache's statistics of the warm run.
#   scripts/ci-time.sh            both runs
#   scripts/ci-time.sh --warm     only the warm run, with the usual cache
set -euo pipefail
cd "$(dirname "$0")/.."
tree=$(pwd -P)
work=$(mktemp -d /tmp/ostravane-ci-time.XXXXXX)
cpus="${OSTRAVANE_CI_CPUS:-0,1}"
warm_only=0
[[ "${1:-}" == "--warm" ]] && warm_only=1

run_ci() { # <clone folder> <log>
  local start end
  start=$(date +%s)
  (cd "$1" && CI=true OSTRAVANE_JOBS=2 taskset -c "$cpus" bash .ci/run) >"$2" 2>&1 \
    || { echo "ci-time: .ci/run failed, see $2"; tail -20 "$2"; exit 1; }
  end=$(date +%s)
  echo $((end - start))
}

slowest() { # <build folder>: the ten slowest objects by .ninja_log
  awk -F'\t' 'NR > 1 { print $2 - $1, $4 }' "$1/.ninja_log" | sort -rn | head -10 |
    awk '{ printf "  %6.1f s  %s\n", $1 / 1000, $2 }'
}

if ((warm_only == 0)); then
  git clone -q "$tree" "$work/cold"
  export CCACHE_DIR="$work/ccache"
  echo "ci-time: cold run (empty compiler cache) in $work/cold on CPUs $cpus"
  cold=$(run_ci "$work/cold" "$work/cold.log")
  echo "ci-time: cold: ${cold} s ($((cold / 60)) min)"
  echo "ci-time: the ten slowest objects of the cold run's sanitizer tree:"
  slowest "$work/cold/build/asan"
  grep -E '^== |wall' "$work/cold.log" || true
  rm -rf "$work/cold"
fi

git clone -q "$tree" "$work/warm"
# One changed file, as after an edit: a line the compiler sees (a comment
# alone leaves the preprocessed source, and so the cache's entry, as it was),
# in a source of the sync engine, which most test programs link.
printf '\nstatic_assert(true, "ci-time: touched");\n' >> "$work/warm/core/sync/src/mime.cpp"
source scripts/ccache-env.sh
ccache -z >/dev/null
echo "ci-time: warm run (the compiler cache as left) in $work/warm on CPUs $cpus"
warm=$(run_ci "$work/warm" "$work/warm.log")
echo "ci-time: warm: ${warm} s ($((warm / 60)) min)"
grep -E '^== |wall' "$work/warm.log" || true
echo "ci-time: compiler cache during the warm run:"
ccache -s | sed 's/^/  /'
tail -3 "$work/warm.log"
rm -rf "$work"
