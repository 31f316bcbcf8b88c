#!/usr/bin/env bash
# Runs every benchmark of an optimised tree once, with the fewest iterations
# or rounds it takes, so that a benchmark that no longer runs fails a check.
# The figures it prints mean nothing (bench/README.md tells how to measure).
#   scripts/bench-smoke.sh                 the tree of scripts/build.sh (build/release)
#   scripts/bench-smoke.sh DIR [NAME...]   another optimised tree; only these benchmarks (a
#                                          name declared nowhere fails)
# Every benchmark declared in bench/CMakeLists.txt is run; a timed command
# (one with its own main) needs its short arguments below.
set -euo pipefail
cd "$(dirname "$0")/.."

tree="${1:-build/release}"
shift || true
bench_dir="$tree/bench"

# Short arguments of the timed commands.
declare -A timed_args=(
  [http_load]="--benchmark_min_time=0.000001"
  [blockclient]="--rounds 1 --seconds 0.5"
  [reader]="--reads 20 --rounds 1"
  [upload]="--mib 16 --rounds 1"
  [local_ops]="--calls 20"
  [download]="--rounds 1"
  [content_ops]="--rounds 1"
  [file_ops]="--mib 16 --rounds 1"
  [offline]="--rounds 1"
  [realtime]="10"
  [chat]="--rounds 1"
  [ask_mcp]="--rounds 1"
  [local_agent]="--rounds 1"
  [local_agent_run]="--rounds 1"
  [ask_provider]="--rounds 1"
  [ask_server_road]="--rounds 1"
  [permission_status]="--rounds 1"
  [thumbnails]="--rounds 1"
  [host_api]="--calls 20"
  [async]="--calls 20"
  [session]="--rounds 1 --events 1000 --seconds 0.2"
  [fileprovider]="--rounds 1"
  [fileprovider_contents]="--rounds 1 --mib 16"
  [mount]="--rounds 1 --repeats 1"
  [app_tick]="--ticks 20"
  [search_model]="--calls 20"
  [spotlight]="--rounds 1 --searches 20 --nodes 10000"
  [two_devices]="5"
  [fileprovider_thumbnails]="--rounds 1"
  [mount_writes]="--rounds 1 --files 50"
  [update_download]="--mib 8 --rounds 1"
  [preview]="--rounds 1"
  [preview_program]="--rounds 1"
)
# A Google Benchmark: one short pass of each case (a case with a fixed
# iteration count keeps it).
gbench_args="--benchmark_min_time=0.000001"

mapfile -t declared < <(grep -oP '^ostravane_bench\(\K\w+( TIMED)?' bench/CMakeLists.txt)
if (($# > 0)); then
  wanted=" $* "
  kept=()
  for d in "${declared[@]}"; do [[ "$wanted" == *" ${d%% *} "* ]] && kept+=("$d"); done
  # A name that is no declared benchmark (a typo) fails rather than runs
  # nothing.
  names=" ${declared[*]%% *} "
  unknown=()
  for n in "$@"; do [[ "$names" == *" $n "* ]] || unknown+=("$n"); done
  if ((${#unknown[@]} > 0 || ${#kept[@]} == 0)); then
    echo "== no benchmark declared in bench/CMakeLists.txt as: ${unknown[*]:-$*}"
    exit 1
  fi
  declared=("${kept[@]}")
fi

# Each benchmark in a home of its own: nothing of the person running it is
# read or written.
home=$(mktemp -d /tmp/ostravane-bench-smoke.XXXXXX)
trap 'rm -rf "$home"' EXIT

failed=()
total_start=$EPOCHREALTIME
for d in "${declared[@]}"; do
  name=${d%% *}
  exe="$bench_dir/ostravane_bench_$name"
  if [[ "$d" == *TIMED ]]; then
    if [[ -z "${timed_args[$name]+x}" ]]; then
      echo "== $name: no short arguments in scripts/bench-smoke.sh"
      failed+=("$name")
      continue
    fi
    read -ra args <<< "${timed_args[$name]}"
  else
    read -ra args <<< "$gbench_args"
  fi
  if [[ ! -x "$exe" ]]; then
    echo "== $name: $exe is missing (build the tree with scripts/build.sh)"
    failed+=("$name")
    continue
  fi
  log="$home/$name.log"
  mkdir -p "$home/$name"
  start=$EPOCHREALTIME
  status=0
  HOME="$home/$name" XDG_CONFIG_HOME="$home/$name/.config" XDG_DATA_HOME="$home/$name/.local/share" \
    XDG_CACHE_HOME="$home/$name/.cache" timeout 600 "$exe" "${args[@]}" > "$log" 2>&1 || status=$?
  seconds=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }')
  if ((status == 0)); then
    printf '== %-22s ok      %6.1f s\n' "$name" "$seconds"
  else
    printf '== %-22s FAILED  %6.1f s (exit %d)\n' "$name" "$seconds" "$status"
    tail -n 20 "$log" | sed 's/^/   /'
    failed+=("$name")
  fi
done
printf '== %d benchmarks in %.0f s\n' "${#declared[@]}" \
  "$(awk -v a="$total_start" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }')"
if ((${#failed[@]} > 0)); then
  echo "== failed: ${failed[*]}"
  exit 1
fi
