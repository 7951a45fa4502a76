#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring, so that code using the
# freedesktop Secret Service meets a real one. The keyring lives in a temporary data folder.
set -euo pipefail
if [ "${HALVORN_IN_TEST_SESSION:-}" = 1 ]; then exec "$@"; fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HALVORN_IN_TEST_SESSION=1
export XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/run" HOME_FOR_KEYRING="$scratch"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
exec dbus-run-session -- bash -c '
  if command -v gnome-keyring-daemon >/dev/null; then
    eval "$(printf "%s" "halvorn-test-keyring" | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
    export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
  fi
  exec "$@"' bash "$@"
