#!/usr/bin/env bash
# Draws the design system's screenshots under a private Xvfb and writes them
# to docs/screenshots/: every style at each height the application uses
# (normal, pressed, disabled) in the light and the dark appearance
# (design-light.png, design-dark.png), and the brand mark at 24, 32 and 64
# (brand-mark.png); and the tray's panel in four states, light and dark
# (panel-<state>-<appearance>.png, drawn offscreen by the panel's QML
# suite); the settings window on About, with the filter "ai", signed
# out, and on the General (with the restart prompt), Shortcuts (also with a refused hot key), Search, Clipboard, Plan & Storage, Account, Workspace, Uploads, Cache, Permissions and Advanced panes and the Devices tab, light and dark (settings-<state>-<appearance>.png, drawn offscreen by
# the settings QML suite; the Spaces and Team panes too, settings-spaces-*
# and settings-team-*); the settings' Forks and Automations tabs, light
# and dark (settings-forks-*, settings-automations-*, drawn offscreen by the
# files QML suite); the clipboard's entry views, light and dark
# (clipboard-icons-* and clipboard-preview-<kind>-*, drawn offscreen by the
# clipboard suite); the Ask chat's answers, light and dark
# (ask-<view>-<state>-<appearance>.png, drawn offscreen by the Ask QML
# suite); the update banner and the settings' version row in their
# states, light and dark (update-banner-<state>-* and update-row-<state>-*,
# drawn offscreen by the updates QML suite); the launcher's view in seven
# states, light and dark (launcher-<state>-<appearance>.png, drawn offscreen
# by the launcher's QML suite); the file window's tabs, light and dark
# (files-<view>-<appearance>.png, drawn offscreen by the files QML suite);
# the first-run window's pages (onboarding-*, drawn offscreen by the
# onboarding suite); the preview window playing a partial stream, after the
# switch, and a failure, light and dark (preview-<state>-<appearance>.png,
# drawn offscreen by the preview QML suite); the preview program's window
# with each badge over the poster, in its one appearance
# (preview-<badge>.png: quality, streaming, opening-seconds, offline, drawn
# offscreen by its QML suite); the settings' AI Apps pane signed in, editing a key
# under an http server, and with the error line, light and dark (settings-ai-*, drawn offscreen
# by the AI Apps QML suite); and a file manager (pcmanfm) showing a space's folder as the
# application mounts it (file-manager.png: the service double's demo, a
# throw-away profile and home folder). Builds the programs in build/asan
# first.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
source scripts/ccache-env.sh
source scripts/mount-points.sh
jobs=${OSTRAVANE_JOBS:-$(nproc)}
dir=build/asan
# The same flags as scripts/test.sh gives this tree, so that neither
# recompiles what the other built.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 \
  -DOSTRAVANE_SANITIZE="address,undefined" -DOSTRAVANE_BUILD_BENCH=OFF \
  -DOSTRAVANE_TEST_SUITES="app_qml;app_panel_qml;app_settings_qml;app_clipboard;app_ask_qml;app_updates_qml;app_launcher_view_qml;app_files_team_qml;app_files_qml;app_onboarding;app_preview_qml;preview_qml;app_ai_apps_qml" "${ccache_launcher[@]}" >/dev/null
cmake --build "$dir" -j "$jobs" --target ostravane_design_shot ostravane_app_panel_qml_tests \
  ostravane_app_settings_qml_tests ostravane_app_clipboard_tests ostravane_app_ask_qml_tests \
  ostravane_app_updates_qml_tests ostravane_app_launcher_view_qml_tests \
  ostravane_app_files_team_qml_tests ostravane_app_files_qml_tests \
  ostravane_app_onboarding_tests ostravane_app_preview_qml_tests ostravane_app_ai_apps_qml_tests \
  ostravane_preview_qml_tests \
  ostravane-desktop ostravane_service_double_server ostravane_dev_sign_in

# Xvfb picks a free display and writes its number to the pipe.
exec {fd}< <(Xvfb -displayfd 1 -screen 0 1920x1200x24 -nolisten tcp 2>/dev/null & echo "pid $!")
read -r -u "$fd" line
xvfb_pid=${line#pid }
read -r -u "$fd" display
pids=()
shot_home=""
finish() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  if [[ -n "$shot_home" ]]; then
    # Whatever the application could not unmount in time.
    while IFS= read -r -d '' point; do fusermount3 -u -z "$point" 2>/dev/null || true; done < <(
      mount_points_under "$shot_home" "")
    # Never into a mount that is still there.
    rm -rf --one-file-system "$shot_home"
  fi
  kill "$xvfb_pid" 2>/dev/null || true
}
trap finish EXIT

mkdir -p docs/screenshots
# The drawing goes through the display's OpenGL driver, whose modules are
# unloaded before the leak check could name what they keep.
DISPLAY=":$display" QT_QPA_PLATFORM=xcb ASAN_OPTIONS="detect_leaks=0:strict_string_checks=0" \
  "$dir/app/qml/ostravane_design_shot" docs/screenshots
OSTRAVANE_PANEL_SHOTS="$PWD/docs/screenshots" ASAN_OPTIONS="detect_leaks=0" \
  "$dir/app/panel/ostravane_app_panel_qml_tests" --gtest_filter=PanelQmlTest.Screenshots >/dev/null
OSTRAVANE_SETTINGS_SHOTS="$PWD/docs/screenshots" ASAN_OPTIONS="detect_leaks=0" \
  "$dir/app/settings/ostravane_app_settings_qml_tests" --gtest_filter=SettingsQmlTest.Screenshots \
  >/dev/null
OSTRAVANE_SETTINGS_SHOTS="$PWD/docs/screenshots" ASAN_OPTIONS="detect_leaks=0" \
  "$dir/app/settings/ostravane_app_settings_qml_tests" --gtest_filter=SpacesQmlTest.Screenshots \
  >/dev/null
OSTRAVANE_TEAM_SHOTS="$PWD/docs/screenshots" ASAN_OPTIONS="detect_leaks=0" \
  "$dir/app/files/ostravane_app_files_team_qml_tests" --gtest_filter=TeamPanesQmlTest.Screenshots >/dev/null
OSTRAVANE_CLIPBOARD_SHOTS="$PWD/docs/screenshots" ASAN_OPTIONS="detect_leaks=0" \
  "$dir/app/clipboard/ostravane_app_clipboard_tests" --gtest_filter=ClipViewsTest.Screenshots >/dev/null
OSTRAVANE_ASK_SHOTS="$PWD/docs/screenshots" ASAN_OPTIONS="detect_leaks=0" \
  "$dir/app/ask/ostravane_app_ask_qml_tests" --gtest_filter=AskQmlTest.Screenshots:ComposerQmlTest.Screenshots:CardsQmlTest.Screenshots:RowsQmlTest.Screenshots:WindowQmlTest.Screenshots \
  >/dev/null
OSTRAVANE_UPDATES_SHOTS="$PWD/docs/screenshots" ASAN_OPTIONS="detect_leaks=0" \
  "$dir/app/updates/ostravane_app_updates_qml_tests" --gtest_filter=UpdatesQmlTest.Screenshots >/dev/null
OSTRAVANE_LAUNCHER_SHOTS="$PWD/docs/screenshots" ASAN_OPTIONS="detect_leaks=0" \
  "$dir/app/launcher_view/ostravane_app_launcher_view_qml_tests" \
  --gtest_filter=LauncherQmlTest.Screenshots >/dev/null
OSTRAVANE_FILES_SHOTS="$PWD/docs/screenshots" ASAN_OPTIONS="detect_leaks=0" \
  "$dir/app/files/ostravane_app_files_qml_tests" --gtest_filter=FilesQmlTest.Screenshots >/dev/null
OSTRAVANE_ONBOARDING_SHOTS="$PWD/docs/screenshots" ASAN_OPTIONS="detect_leaks=0" \
  "$dir/app/onboarding/ostravane_app_onboarding_tests" --gtest_filter=OnboardingQmlTest.Screenshots \
  >/dev/null
OSTRAVANE_PREVIEW_SHOTS="$PWD/docs/screenshots" ASAN_OPTIONS="detect_leaks=0" \
  "$dir/app/preview/ostravane_app_preview_qml_tests" --gtest_filter=PreviewQmlTest.Screenshots >/dev/null
OSTRAVANE_PREVIEW_SHOTS="$PWD/docs/screenshots" ASAN_OPTIONS="detect_leaks=0" \
  "$dir/preview-extension/ostravane_preview_qml_tests" >/dev/null
OSTRAVANE_AI_SHOTS="$PWD/docs/screenshots" ASAN_OPTIONS="detect_leaks=0" \
  "$dir/app/ai_apps/ostravane_app_ai_apps_qml_tests" --gtest_filter=AIAppsQmlTest.Screenshots >/dev/null

# A space's folder in a file manager: the demo, its account signed in in a
# profile of its own, the application mounting the spaces under that
# profile's home, and pcmanfm (its path bar as buttons, thumbnails read
# through the mount) on the personal space's folder once its files list.
shot_home=$(mktemp -d)
mkdir -p "$shot_home"/{home,config,data,cache,state,runtime}
chmod 700 "$shot_home"/runtime
export HOME="$shot_home/home" XDG_CONFIG_HOME="$shot_home/config" XDG_DATA_HOME="$shot_home/data"
export XDG_CACHE_HOME="$shot_home/cache" XDG_STATE_HOME="$shot_home/state"
export XDG_RUNTIME_DIR="$shot_home/runtime" OSTRAVANE_SECRET_STORE=file
export ASAN_OPTIONS="detect_leaks=0"
exec {double_out}< <(exec "$dir/testing/service_double/ostravane_service_double" --demo --port 0 \
  2>"$shot_home/double.log")
pids+=($!)
read -r -t 30 -u "$double_out" url
printf '[General]\nserverURL="%s"\n' "$url" > "$XDG_CONFIG_HOME/group.ostravane.ini"
"$dir/testing/dev_sign_in/ostravane_dev_sign_in" >/dev/null 2>"$shot_home/sign-in.log"
DISPLAY=":$display" "$dir/app/main/ostravane-desktop" >"$shot_home/app.log" 2>&1 &
pids+=($!)
folder="$HOME/Ostravane/My Space"
for _ in $(seq 120); do
  [[ -e "$folder/Welcome.txt" ]] && break
  sleep 0.5
done
if [[ ! -e "$folder/Welcome.txt" ]]; then
  echo "screenshots: the space's folder was not mounted (see $shot_home/app.log)" >&2
  cat "$shot_home/app.log" >&2
  exit 1
fi
mkdir -p "$XDG_CONFIG_HOME/pcmanfm/default"
printf '[ui]\npathbar_mode_buttons=1\nshow_statusbar=1\n' \
  > "$XDG_CONFIG_HOME/pcmanfm/default/pcmanfm.conf"
DISPLAY=":$display" pcmanfm --no-desktop "$folder" >"$shot_home/pcmanfm.log" 2>&1 &
pids+=($!)
window=""
for _ in $(seq 60); do
  window=$(DISPLAY=":$display" xdotool search --onlyvisible --class pcmanfm 2>/dev/null | head -n 1) &&
    [[ -n "$window" ]] && break
  sleep 0.5
done
DISPLAY=":$display" xdotool windowsize "$window" 900 560 windowmove "$window" 0 0
# The thumbnails are read through the mount.
sleep 4
DISPLAY=":$display" import -window "$window" docs/screenshots/file-manager.png
echo "screenshots: $(ls docs/screenshots)"
