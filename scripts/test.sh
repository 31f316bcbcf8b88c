#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test.
#   scripts/test.sh                          the sanitizer build CI runs (build/asan)
#   scripts/test.sh --tsan                   the same suites under ThreadSanitizer (build/tsan)
#   scripts/test.sh --suites "runtime;http"  only these components' suites (and what they need)
#   scripts/test.sh --bench                  also builds the optimised tree with its benchmarks
#                                            (scripts/build.sh) and runs each benchmark once with
#                                            the fewest iterations (scripts/bench-smoke.sh), so
#                                            that a benchmark that no longer runs fails
#   scripts/test.sh --whole host             also runs each host suite's program once more as one
#                                            process (all its cases in turn), so that a case that
#                                            depends on an earlier one fails; "host" or a list
#                                            ("app_model;kit"), "none" for no such run. Without
#                                            --suites nor ctest arguments (every suite, as CI)
#                                            "host" is the default
# Further arguments go to ctest (-R Ws, --repeat until-fail:20...).
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize="address,undefined"
dir="build/asan"
suites=""
bench=OFF
whole=""
# The suites above the C interface: the application, the client kit, the
# extension and its mount, the bindings and the platform layer.
host_suites="app_model;app_model_e2e;app_ask_core;app_ask_core_e2e;app_main;app_bridge;app_shell;app_qml;app_panel;app_panel_qml"
host_suites+=";app_settings;app_settings_qml;app_settings_e2e"
host_suites+=";app_updates"
host_suites+=";app_clipboard;app_clipboard_desktop"
host_suites+=";app_launcher_view;app_launcher_view_qml;app_launcher_view_e2e"
host_suites+=";app_files_team;app_files_team_qml;app_files_team_e2e"
host_suites+=";app_files;app_files_qml;app_files_e2e"
host_suites+=";app_windows_e2e"
host_suites+=";app_onboarding;app_onboarding_e2e;app_onboarding_window"
host_suites+=";kit;kit_texts;kit_domains;kit_session;kit_session_e2e;kit_thumbnails;kit_motion"
host_suites+=";fileprovider;fileprovider_drain;fileprovider_e2e;fileprovider_mount"
host_suites+=";bindings_runtime;bindings_e2e;bindings_api;bindings_api_e2e"
host_suites+=";platform_log;platform_x11;platform_desktop;platform_text;platform_secret_store"
host_suites+=";platform_login_item;platform_contenttypes;platform_bundle;platform_progress"
host_suites+=";platform_workspace;platform_fs;platform_main_executor;platform_defaults"
host_suites+=";platform_notifier;platform_fileprovider;platform_fuse;platform_search_index;platform_http"
host_suites+=";app_ask;app_ask_e2e"
host_suites+=";app_ai_apps;app_ai_apps_e2e;app_ai_apps_qml"
host_suites+=";platform_media;app_preview;app_preview_qml;app_preview_e2e"
host_suites+=";preview;preview_qml;preview_e2e;file_actions;file_actions_e2e"
while (($# > 0)); do
  case "$1" in
    --tsan) sanitize="thread"; dir="build/tsan"; shift ;;
    --suites) suites="$2"; shift 2 ;;
    --bench) bench=ON; shift ;;
    --whole) whole="$2"; shift 2 ;;
    *) break ;;
  esac
done

build_start=$(date +%s)
bash scripts/setup.sh
source scripts/ccache-env.sh
jobs=${OSTRAVANE_JOBS:-$(nproc)}
# The benchmarks are built optimised only (scripts/build.sh, with --bench):
# in the sanitizer tree they would cost a third of a cold build.
# Line tables only (-g1): enough for the sanitizers' reports, and cheaper
# to compile and link than full debug information; configure a tree of your
# own with -g for a debugger.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 \
  -DOSTRAVANE_SANITIZE="$sanitize" -DOSTRAVANE_BUILD_BENCH=OFF \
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
# Each host suite's program once more as one process (all its cases in turn).
run_whole() {
  # Each program from the folder ctest runs it in, up to $jobs at once; its
  # output is shown when it fails.
  whole_start=$(date +%s)
  # Absolute: each program runs from its own folder.
  logs="$(pwd -P)/$dir/whole-logs"
  rm -rf "$logs"; mkdir -p "$logs"
  IFS=';' read -ra names <<< "$whole"
  programs=()
  for n in "${names[@]}"; do
    program=$(find "$dir" -name "ostravane_${n}_tests" -type f -executable -print -quit)
    if [[ -z "$program" ]]; then
      if [[ -z "$suites" ]]; then echo "no program of suite $n in $dir"; return 1; fi
      continue  # not among the suites built
    fi
    programs+=("$program")
  done
  printf '%s\n' "${programs[@]}" | xargs -P "$jobs" -I{} bash -c '
    program="$1"; logs="$2"; name=$(basename "$program")
    if (cd "$(dirname "$program")" && timeout 1800 "./$name" >"$logs/$name.log" 2>&1); then
      echo "whole program passed: $name"
    else
      rc=$?
      status="exit status $rc"
      ((rc == 124)) && status+=", its 30 minutes ran out"
      echo "whole program FAILED: $name ($status)"
      echo "$status" >"$logs/$name.failed"
      # A sanitizer report from its start (the last 80 lines of the log are
      # mostly its shadow bytes), else the log'"'"'s end.
      if grep -q "^==[0-9]*==ERROR" "$logs/$name.log"; then
        sed -n "/^==[0-9]*==ERROR/,+60p" "$logs/$name.log"
      else
        tail -n 80 "$logs/$name.log"
      fi
      exit 1
    fi' _ {} "$logs" && status=0 || status=1
  echo "== whole programs (${#programs[@]}): wall $(( $(date +%s) - whole_start )) s"
  return "$status"
}

# After ctest's summary, what each failed whole program last said: the case
# it was in, gtest's list of failed cases, a blocked case's notice, a
# sanitizer's summary.
whole_summary() {
  local f name
  for f in "$dir"/whole-logs/*.failed; do
    [[ -e "$f" ]] || continue
    name=$(basename "$f" .failed)
    echo "== whole program FAILED: $name, $(cat "$f") (its log: $dir/whole-logs/$name.log)"
    grep -E '^\[ RUN      \]' "$dir/whole-logs/$name.log" | tail -n 1 || true
    grep -E -A 3 'Failure$' "$dir/whole-logs/$name.log" | head -n 24 || true
    grep -E '^\[  FAILED  \]|^\[ BLOCKED  \]|^SUMMARY: ' "$dir/whole-logs/$name.log" | head -n 20 || true
  done
}

# The benchmarks' one short run, the whole programs, then ctest, whose
# summary closes the output.
if [[ "$bench" == ON ]]; then
  OSTRAVANE_JOBS="$jobs" bash scripts/build.sh
  bash scripts/bench-smoke.sh build/release
fi
whole_status=0
# A run narrowed by ctest arguments (-R Foo) runs no whole program unless
# asked to.
if [[ -z "$whole" && -z "$suites" && "$sanitize" != "thread" && $# -eq 0 ]]; then whole="host"; fi
if [[ -n "$whole" && "$whole" != "none" ]]; then
  [[ "$whole" == "host" ]] && whole="$host_suites"
  run_whole || whole_status=1
fi
ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@" && status=0 || status=$?
if ((whole_status != 0)); then
  whole_summary
  echo "== a whole program failed (above)"
  exit 1
fi
exit "$status"
