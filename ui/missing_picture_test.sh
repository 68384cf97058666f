#!/usr/bin/env bash
# Starts the built program from a directory without its picture, on a
# private Xvfb display: the "Error" dialog must appear; Return closes it as a
# user would; the program must then exit with status 1, having written the
# same reason to standard error.  Usage: missing_picture_test.sh PROGRAM
set -euo pipefail
program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$program" "$work/ondravel-cw-decoder"

cat >"$work/session.sh" <<'EOF'
set -u
work=$1
"$work/ondravel-cw-decoder" 2>"$work/stderr" &
pid=$!
if window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Error$' | head -n 1) && [ -n "$window" ]; then
  echo yes >"$work/dialog"
  xdotool windowfocus --sync "$window" key --clearmodifiers Return
else
  echo "no Error dialog appeared" >&2
  kill "$pid" 2>/dev/null
fi
# The program must end by itself once the dialog is closed.
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then echo "still running after the dialog closed" >&2; kill "$pid"; fi
wait "$pid"
echo $? >"$work/status"
EOF

xvfb-run -a -s "-screen 0 1024x768x24" bash "$work/session.sh" "$work"

status=$(cat "$work/status")
expected="Cannot read the picture \"$work/oi.jpeg\": File not found."
echo "exit status: $status"
echo "stderr: $(cat "$work/stderr")"
[ -f "$work/dialog" ] || { echo "FAIL: no Error dialog was shown" >&2; exit 1; }
[ "$status" -eq 1 ] || { echo "FAIL: exit status $status, expected 1" >&2; exit 1; }
grep -qxF "$expected" "$work/stderr" || { echo "FAIL: stderr lacks: $expected" >&2; exit 1; }
echo "1 passed, 0 failed"
