#!/usr/bin/env bash
# Runs a command on a private virtual X display (Xvfb, 1280x800, or the WIDTHxHEIGHT that
# HALVORN_DISPLAY_SIZE names, for a small screen) with a window manager (openbox), a
# system tray host (trayer) and the accessibility bus, all in a session bus of their own, and tears
# everything down afterwards. The command's exit status is the script's.
#   scripts/with-display.sh <command> [args…]
# The command sees DISPLAY, DBUS_SESSION_BUS_ADDRESS, a fresh XDG_RUNTIME_DIR and
# HALVORN_DISPLAY_LOGS (a folder with the helpers' output). Qt applications are told to always talk to
# the accessibility bus, so that a driver can find their controls.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" = "--inside-session" ]; then
  shift
  pids=()
  # shellcheck disable=SC2317 # run by the trap
  cleanup_inside() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  }
  trap cleanup_inside EXIT
  logs=$HALVORN_DISPLAY_LOGS

  # The accessibility bus first, so that every client started later finds it.
  launcher=$(command -v at-spi-bus-launcher || echo /usr/libexec/at-spi-bus-launcher)
  "$launcher" --launch-immediately >"$logs/at-spi.log" 2>&1 &
  pids+=($!)
  openbox --sm-disable >"$logs/openbox.log" 2>&1 &
  pids+=($!)
  /usr/bin/python3 "$here/x11-wait.py" WM_S0 20
  trayer --edge top --align right --widthtype request --height 24 --SetDockType true --expand false \
    --transparent false --tint 0xdddddd >"$logs/trayer.log" 2>&1 &
  pids+=($!)
  # The tray must accept icons before the command starts, or an application would find no tray.
  /usr/bin/python3 "$here/x11-wait.py" _NET_SYSTEM_TRAY_S0 20
  # Ask the bus for its address once, so the command starts after the bus is up.
  deadline=$((SECONDS + 20))
  until gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method org.a11y.Bus.GetAddress \
      >/dev/null 2>&1; do
    if [ $SECONDS -gt $deadline ]; then echo "with-display: the accessibility bus did not start" >&2; exit 1; fi
    sleep 0.1
  done
  gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
    --method org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled '<true>' >/dev/null
  status=0
  "$@" || status=$?
  exit "$status"
fi

[ $# -gt 0 ] || { echo "usage: with-display.sh <command> [args…]" >&2; exit 2; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/halvorn-display.XXXXXX")
xvfb_pid=""
# shellcheck disable=SC2317 # run by the trap
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
# Forward a stop to the command instead of leaving it behind.
trap 'exit 143' TERM
trap 'exit 130' INT

export XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export HALVORN_DISPLAY_LOGS=${HALVORN_DISPLAY_LOGS:-"$scratch/logs"}
mkdir -p "$HALVORN_DISPLAY_LOGS"

# Xvfb picks a free display number itself and writes it to the descriptor it is given.
exec 3>"$scratch/display"
size=${HALVORN_DISPLAY_SIZE:-1280x800}
if ! [[ $size =~ ^[1-9][0-9]{2,4}x[1-9][0-9]{2,4}$ ]]; then
  echo "with-display: HALVORN_DISPLAY_SIZE must read WIDTHxHEIGHT, not $size" >&2
  exit 2
fi
Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset >"$HALVORN_DISPLAY_LOGS/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
deadline=$((SECONDS + 20))
until [ -s "$scratch/display" ] && grep -q '^[0-9]' "$scratch/display"; do
  if ! kill -0 "$xvfb_pid" 2>/dev/null || [ $SECONDS -gt $deadline ]; then
    echo "with-display: Xvfb did not start" >&2
    cat "$HALVORN_DISPLAY_LOGS/xvfb.log" >&2 || true
    exit 1
  fi
  sleep 0.05
done
display_number=$(head -n1 "$scratch/display" | tr -dc 0-9)
export DISPLAY=":$display_number"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 NO_AT_BRIDGE=0 GTK_A11Y=atspi

status=0
dbus-run-session -- "$0" --inside-session "$@" || status=$?
exit "$status"
