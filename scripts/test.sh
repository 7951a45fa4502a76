#!/usr/bin/env bash
# Sets up this machine (Debian packages), builds Halvorn with its tests and runs the whole suite.
# Extra arguments go to ctest (for example -R Store).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HALVORN_BUILD_DIR:-"$root/build"}
"$root/scripts/bootstrap.sh"

jobs=$(nproc)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVORN_TESTS=ON \
  ${HALVORN_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" --parallel "$jobs"

# Secrets-service tests need a session bus and an unlocked keyring; give the suite one of its own.
exec "$root/scripts/with-test-session.sh" \
  ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout 600 "$@"
