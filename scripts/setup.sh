#!/usr/bin/env bash
# Installs every Debian package the build and the tests need; packages that
# are already installed are skipped, so running it again is cheap.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config ccache lld
  libboost1.81-dev
  libcurl4-openssl-dev libssl-dev curl
  ca-certificates
  libsqlite3-dev sqlite3
  libicu-dev
  nlohmann-json3-dev
  librust-blake3-dev b3sum
  media-types
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # the host side: QtCore, the Secret Service and a private keyring for its tests
  qt6-base-dev libsecret-1-dev gnome-keyring dbus-daemon dbus-bin
  # the launcher calculator's reference tools (its tests run units and bc)
  # and its benchmark's reference (muparser)
  units bc libmuparser-dev
  # the file provider's FUSE front end and its mount test (fusermount3)
  libfuse3-dev fuse3
  # the client kit's presentation helpers: Qt Quick, translations, MIME types,
  # offscreen QML under Xvfb, and the thumbnail benchmark's reference
  qt6-declarative-dev qml6-module-qtquick qml6-module-qtqml-workerscript qt6-l10n-tools shared-mime-info xvfb imagemagick
  # the QML check (scripts/qml.sh): qmllint and qmlformat, and the QtQml
  # module's type descriptions (Timer...) that qmllint reads
  qt6-declarative-dev-tools qml6-module-qtqml
  # the application: the design system's QML modules (templates, shapes,
  # shadows), SVG symbols and the icon theme they map to, X11 key grabs
  # and XTEST for the desktop stand-ins, and the X11 tray; the settings
  # window's rows (layouts)
  qml6-module-qtquick-templates qml6-module-qtquick-shapes qml6-module-qtquick-window
  qml6-module-qtquick-layouts
  qml6-module-qt5compat-graphicaleffects qt6-svg-dev adwaita-icon-theme
  libxcb1-dev libxcb-keysyms1-dev libxcb-xtest0-dev
  # the window manager of the X11 suite's cases that move another
  # application's decorated or maximised window
  openbox
  # what opens a folder where no file manager answers on the bus (the
  # application's "Open"), the file manager of the screenshot of a space's
  # mounted folder, and the tool that sizes its window
  xdg-utils pcmanfm xdotool
  # the Ask chat's date line: time zones by their IANA id
  tzdata
  # the reference of the Ask chat's Markdown benchmark
  libmd4c-dev
  # the reference of the Ask answer view's streaming benchmark
  libcmark-dev
  # the MCP client benchmark's reference pipeline (curl -s | jq), and the
  # sidecar card benchmark's reference (jq -S .)
  jq
  # the command-line link's administrator step (pkexec), and its real test
  pkexec
  # the clipboard history's text recognition, its English data, and the
  # command its benchmark measures against
  libtesseract-dev tesseract-ocr-eng tesseract-ocr
  # the media preview's player (Qt Multimedia over GStreamer): the HTTP
  # source, WebM and VP8, the common codecs of people's files, and the
  # tools that make the tests' clips and run the benchmark's reference
  qt6-multimedia-dev qml6-module-qtmultimedia
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  gstreamer1.0-tools
  # the check of the installed desktop entries (the preview program's, the
  # file manager's actions)
  desktop-file-utils
)

find_missing() {
  missing=()
  for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
  done
}

find_missing
if ((${#missing[@]} == 0)); then
  exit 0
fi
# Two set-ups started together (two build trees, say) would race for apt's
# lock, and the second would fail: they take turns, and the later one looks
# again at what the earlier installed.
exec 9>"${TMPDIR:-/tmp}/ostravane-setup.lock"
flock 9
find_missing
if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
