#!/usr/bin/env bash
# Sets up this machine (Debian packages), builds Halvorn with its tests and runs the whole suite.
# Extra arguments go to ctest (for example -R Store). At the end it prints how long the build and the
# tests took, so every run shows the trend.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HALVORN_BUILD_DIR:-"$root/build"}
"$root/scripts/bootstrap.sh"

jobs=$(nproc)
started=$SECONDS
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVORN_TESTS=ON -DHALVORN_PCH=ON -DHALVORN_UNITY=ON \
  ${HALVORN_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" --parallel "$jobs"
built=$SECONDS

# Secrets-service tests need a session bus and an unlocked keyring; give the suite one of its own.
status=0
"$root/scripts/with-test-session.sh" \
  ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout 600 "$@" || status=$?
finished=$SECONDS
echo "test.sh: build $((built - started)) s, tests $((finished - built)) s on $jobs cores"
exit "$status"
