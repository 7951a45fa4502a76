# Sourced by bootstrap.sh and demo.sh: the Debian packages that building, running and testing Halvorn
# need, and a check that asks dpkg about all of them at once and leaves apt-get alone when nothing is
# missing. One dpkg-query per package cost several seconds on every start of the demo.
# shellcheck shell=bash

# shellcheck disable=SC2034 # read by the scripts that source this
halvorn_packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config clang libclang-rt-14-dev
  # application framework
  qt6-base-dev qt6-base-dev-tools libqt6test6 qt6-multimedia-dev qt6-svg-dev qcoro-qt6-dev
  # libraries
  libsqlite3-dev sqlite3 libicu-dev icu-devtools libssl-dev libical-dev
  libarchive-dev libsecret-1-dev libxcb1-dev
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

# Prints those of the named packages that are not installed, one a line, in the order given. A package
# dpkg has never heard of, or one removed with its configuration kept, counts as missing; a held one
# that is installed does not.
halvorn_missing_packages() {
  local -A installed=()
  local name error state
  # dpkg-query fails when one name is unknown, yet still reports all the others.
  while read -r name _ error state; do
    if [ "$error" = ok ] && [ "$state" = installed ]; then installed[$name]=1; fi
  done < <(dpkg-query -W -f='${Package} ${Status}\n' "$@" 2>/dev/null || true)
  local package
  for package in "$@"; do
    if [ -z "${installed[$package]:-}" ]; then printf '%s\n' "$package"; fi
  done
}

# Installs the named packages with apt-get (through sudo unless root); nothing at all when none is named.
# The caller prefixes its own name to the line that says what is being installed.
halvorn_apt_install() {
  local caller=$1
  shift
  [ $# -gt 0 ] || return 0
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "$caller: installing $*" >&2
  # Through env, since sudo drops the caller's environment.
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}
