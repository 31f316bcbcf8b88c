#!/usr/bin/env bash
# Draws the design system's screenshots under a private Xvfb and writes them
# to docs/screenshots/: every style at each height the application uses
# (normal, pressed, disabled) in the light and the dark appearance
# (design-light.png, design-dark.png), and the brand mark at 24, 32 and 64
# (brand-mark.png); and the tray's panel in four states, light and dark
# (panel-<state>-<appearance>.png, drawn offscreen by the panel's QML
# suite). Builds the drawing programs in build/asan first.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
source scripts/ccache-env.sh
jobs=${OSTRAVANE_JOBS:-$(nproc)}
dir=build/asan
# The same flags as scripts/test.sh gives this tree, so that neither
# recompiles what the other built.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 \
  -DOSTRAVANE_SANITIZE="address,undefined" -DOSTRAVANE_BUILD_BENCH=OFF \
  -DOSTRAVANE_TEST_SUITES="app_qml;app_panel_qml" "${ccache_launcher[@]}" >/dev/null
cmake --build "$dir" -j "$jobs" --target ostravane_design_shot ostravane_app_panel_qml_tests

# Xvfb picks a free display and writes its number to the pipe.
exec {fd}< <(Xvfb -displayfd 1 -screen 0 1920x1200x24 -nolisten tcp 2>/dev/null & echo "pid $!")
read -r -u "$fd" line
xvfb_pid=${line#pid }
read -r -u "$fd" display
trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT

mkdir -p docs/screenshots
# The drawing goes through the display's OpenGL driver, whose modules are
# unloaded before the leak check could name what they keep.
DISPLAY=":$display" QT_QPA_PLATFORM=xcb ASAN_OPTIONS="detect_leaks=0:strict_string_checks=0" \
  "$dir/app/qml/ostravane_design_shot" docs/screenshots
OSTRAVANE_PANEL_SHOTS="$PWD/docs/screenshots" ASAN_OPTIONS="detect_leaks=0" \
  "$dir/app/panel/ostravane_app_panel_qml_tests" --gtest_filter=PanelQmlTest.Screenshots >/dev/null
echo "screenshots: $(ls docs/screenshots)"
