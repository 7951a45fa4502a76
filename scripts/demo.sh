#!/usr/bin/env bash
# Builds Halvorn and starts it in demo mode: a fictional day of messages, mail, tasks and a plan, with no
# account, no backend and none of the user's data. Extra arguments go to the application.
# Uses the same build folder and flags as scripts/test.sh, so after a test run only the application links.
# Once everything is built it starts about as fast as the application alone: it installs only the
# Debian packages dpkg says are missing, leaves the sync tests' server to the test command, and
# configures only a build folder that has never been configured (the build itself re-runs CMake when
# a CMakeLists.txt changed). HALVORN_CMAKE_ARGS, when given, always configures with them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HALVORN_BUILD_DIR:-"$root/build"}
# shellcheck source=scripts/packages.sh
. "$root/scripts/packages.sh"

mapfile -t missing < <(halvorn_missing_packages "${halvorn_packages[@]}")
halvorn_apt_install demo.sh "${missing[@]}"

if [ ! -f "$build/build.ninja" ] || [ -n "${HALVORN_CMAKE_ARGS:-}" ]; then
  # shellcheck disable=SC2086 # the extra arguments are words on purpose
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVORN_TESTS=ON -DHALVORN_PCH=ON \
    -DHALVORN_UNITY=ON ${HALVORN_CMAKE_ARGS:-} >/dev/null
fi
cmake --build "$build" --target Halvorn --parallel "${HALVORN_BUILD_JOBS:-$(nproc)}"

app="$build/Halvorn.app/Contents/MacOS/Halvorn"
extra=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  # No screen to show the windows on: draw them offscreen and save what each shows.
  snapshots="${HALVORN_SNAPSHOT_DIR:-$build/demo-snapshots}"
  mkdir -p "$snapshots"
  export QT_QPA_PLATFORM=offscreen
  extra=(-HalvornDemoSnapshotDir "$snapshots")
  echo "demo.sh: no display found; running offscreen. Each window is saved as a PNG in $snapshots" >&2
  echo "demo.sh: stop it with Ctrl-C" >&2
fi
exec "$app" -HalvornDemo YES "${extra[@]}" "$@"
