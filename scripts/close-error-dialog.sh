#!/usr/bin/env bash
# Runs PROGRAM on the current X display, waits for its "Error" dialog and
# closes it with a real Return key press, as a user would, then exits with
# the program's own status. PROGRAM's standard error goes to ERR_FILE.
# Exits 100 when no dialog appears, 101 when the program outlives it.
# RUNNER, when given, starts the program (wine for a Windows program).
# Usage (on an X display, as under with-xvfb.sh): close-error-dialog.sh PROGRAM ERR_FILE [RUNNER...]
set -u
program=$1 err=$2
shift 2
"$@" "$program" 2>"$err" &
pid=$!
window=$("$(dirname "$0")/wait-for-window.sh" Error 30)
if [ -z "$window" ]; then
  kill "$pid" 2>/dev/null
  echo "no Error dialog appeared" >&2
  exit 100
fi
xdotool windowfocus --sync "$window" key --clearmodifiers Return
# The program must end by itself once the dialog is closed.
if ! timeout 30 tail --pid="$pid" -f /dev/null; then
  kill "$pid"
  echo "still running after the dialog closed" >&2
  exit 101
fi
wait "$pid"
