#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Halvorn needs.
# Idempotent: when everything is present it prints nothing and touches nothing.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config clang libclang-rt-14-dev
  # application framework
  qt6-base-dev qt6-base-dev-tools libqt6test6 qt6-multimedia-dev qt6-svg-dev qcoro-qt6-dev
  # libraries
  libsqlite3-dev sqlite3 libicu-dev icu-devtools libssl-dev libical-dev
  libarchive-dev libsecret-1-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # test-time tools and independent oracles
  python3 python3-recurring-ical-events python3-vobject python3-icalendar libpython3.11-testsuite python3-icu
  desktop-file-utils libglib2.0-bin python3-dbus python3-gi xdg-utils
  unicode-data tzdata gnome-keyring dbus dbus-x11 libsecret-tools fonts-dejavu-core
  # the updater: keys and signatures, the relaunch script check, zips to compare with
  openssl shellcheck unzip
  # the interface's font and icon theme, also for screenshots
  fonts-inter adwaita-icon-theme
  # Japanese text (kana and kanji), which neither Inter nor DejaVu has; fontconfig falls back to it
  fonts-vlgothic
  # the display tests: a virtual X server, a window manager, a tray host, real input, the accessibility bus
  xvfb xauth x11-utils xdotool openbox trayer at-spi2-core python3-pyatspi
  # the same on a Wayland compositor, headless, with X clients through XWayland
  weston xwayland
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The sync tests' CouchDB-protocol server runs on Node; a Node from elsewhere (with its npm) is fine.
command -v node >/dev/null 2>&1 || command -v nodejs >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  echo "bootstrap: installing ${missing[*]}" >&2
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The test server, exactly as the committed lock pins it. Install scripts never run: one of its
# optional dependencies would fetch a binary from outside the registry.
couch="$(cd "$(dirname "$0")/.." && pwd)/testing/couch-server"
stamp="$couch/node_modules/.installed-lock"
if ! cmp -s "$couch/package-lock.json" "$stamp"; then
  echo "bootstrap: installing the test server in $couch" >&2
  (cd "$couch" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null)
  cp "$couch/package-lock.json" "$stamp"
fi
