#!/usr/bin/env bash
# Takes docs/screenshot.png: the window on a private Xvfb display after the
# How to Use sample line, with 807E8066AA as its last word, is typed and
# Decode is pressed from the keyboard.  Needs xvfb, xdotool and ImageMagick.
# Usage: scripts/screenshot.sh [PROGRAM]
set -euo pipefail
cd "$(dirname "$0")/.."
program=$(realpath "${1:-build/run/ui/ondravel-cw-decoder}")
out=$(realpath docs)/screenshot.png
session=$(mktemp)
trap 'rm -f "$session"' EXIT

cat >"$session" <<'SESSION'
set -euo pipefail
"$1" 2>/dev/null &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Ondravel CW Decoder V1.0 by QZ7KAM$' | head -n 1)
sleep 0.5
xdotool windowfocus --sync "$window"
xdotool type --delay 20 'Hollent  QW4NID 000000  807E8066AA'
xdotool key Tab space
sleep 1
import -window "$window" "$2"
SESSION
xvfb-run -a -s "-screen 0 1024x900x24" bash "$session" "$program" "$out"
echo "wrote $out"
