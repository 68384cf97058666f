#!/usr/bin/env bash
# Starts the built program as on a desktop without a session bus (no
# DBUS_SESSION_BUS_ADDRESS, no bus in XDG_RUNTIME_DIR) on a private Xvfb
# display, waits for its window, then ends it: no dbus-launch or
# dbus-daemon started for that display may be left running. libdbus starts
# that pair through dbus-launch (package dbus-x11, installed by
# scripts/install-deps.sh); without it the check would prove nothing, so the
# test fails.  Usage: no_bus_left_test.sh PROGRAM
set -euo pipefail
program=$1
scripts=$(cd "$(dirname "$0")/.." && pwd)/scripts
command -v dbus-launch >/dev/null || {
  echo "FAIL: dbus-launch is not installed; install dbus-x11 (scripts/install-deps.sh does)" >&2
  exit 1
}
# shellcheck source=scripts/cleanup.sh
. "$scripts/cleanup.sh"
work=$(mktemp -d)
trap 'status=$?; remove_work "$work"; exit "$status"' EXIT
mkdir -m 700 "$work/runtime"

session=$work/session.sh
cat >"$session" <<'SESSION'
set -u
program=$1 work=$2 scripts=$3
unset DBUS_SESSION_BUS_ADDRESS
export XDG_RUNTIME_DIR=$work/runtime
# Processes of a bus started for this display: they carry its DISPLAY.
list_bus_processes() {
  local dir pid
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    case $(cat "$dir/comm" 2>/dev/null) in dbus-launch|dbus-daemon) ;; *) continue ;; esac
    { tr '\0' '\n' <"$dir/environ" | grep -qxF "DISPLAY=$DISPLAY"; } 2>/dev/null && echo "$pid"
  done
  return 0
}
"$program" 2>"$work/stderr" &
pid=$!
if ! "$scripts/wait-for-window.sh" 'Ondravel CW Decoder V1.0 by QZ7KAM' 30 >/dev/null; then
  kill "$pid" 2>/dev/null
  echo "FAIL: the window did not appear" >&2
  exit 1
fi
kill "$pid"
wait "$pid" 2>/dev/null
sleep 1
left=$(list_bus_processes)
if [ -n "$left" ]; then
  echo "FAIL: left running after the program ended:" >&2
  # shellcheck disable=SC2086
  ps -o pid,args -p "$(echo $left | tr ' ' ,)" >&2
  # shellcheck disable=SC2086
  kill $left 2>/dev/null
  exit 1
fi
SESSION

status=0
"$scripts/with-xvfb.sh" bash "$session" "$program" "$work" "$scripts" || status=$?
echo "stderr: $(cat "$work/stderr" 2>/dev/null)"
[ "$status" -eq 0 ] || exit "$status"
echo "1 passed, 0 failed"
