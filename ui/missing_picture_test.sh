#!/usr/bin/env bash
# Starts the built program from a directory without its picture, on a
# private Xvfb display: the "Error" dialog must appear; Return closes it as a
# user would; the program must then exit with status 1, having written the
# same reason to standard error.  Usage: missing_picture_test.sh PROGRAM
set -euo pipefail
program=$1
scripts=$(cd "$(dirname "$0")/.." && pwd)/scripts
# shellcheck source=scripts/cleanup.sh
. "$scripts/cleanup.sh"
work=$(mktemp -d)
trap 'status=$?; remove_work "$work"; exit "$status"' EXIT
cp "$program" "$work/ondravel-cw-decoder"

status=0
"$scripts/with-xvfb.sh" "$scripts/close-error-dialog.sh" "$work/ondravel-cw-decoder" "$work/stderr" || status=$?
# A display that refuses the connection says nothing about the program: try
# once more, and say so.
if grep -q 'could not connect to display' "$work/stderr"; then
  echo "the X display refused the connection; trying once more"
  status=0
  "$scripts/with-xvfb.sh" "$scripts/close-error-dialog.sh" "$work/ondravel-cw-decoder" "$work/stderr" || status=$?
fi

expected="Cannot read the picture \"$work/oi.jpeg\": File not found."
echo "exit status: $status"
echo "stderr: $(cat "$work/stderr")"
[ "$status" -ne 100 ] || { echo "FAIL: no Error dialog was shown" >&2; exit 1; }
[ "$status" -eq 1 ] || { echo "FAIL: exit status $status, expected 1" >&2; exit 1; }
grep -qxF "$expected" "$work/stderr" || { echo "FAIL: stderr lacks: $expected" >&2; exit 1; }
echo "1 passed, 0 failed"
