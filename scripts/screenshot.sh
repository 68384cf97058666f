#!/usr/bin/env bash
# Takes a screenshot of the window on a private Xvfb display after the How to
# Use sample line, with 807E8066AA as its last word, is typed, Decode is
# pressed from the keyboard and the focus is moved on to the table's third
# row. Needs xvfb, xdotool and ImageMagick; a style other than Qt's own
# (Adwaita-Dark, for one) needs its package, adwaita-qt6 for that one.
# Usage: scripts/screenshot.sh [-style STYLE] [-scale FACTOR] OUT [PROGRAM]
set -euo pipefail
cd "$(dirname "$0")/.."
style=
scale=1
while [ $# -gt 0 ]; do
  case $1 in
    -style) style=$2; shift 2 ;;
    -scale) scale=$2; shift 2 ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || { echo "usage: $0 [-style STYLE] [-scale FACTOR] OUT [PROGRAM]" >&2; exit 2; }
out=$(realpath "$1")
program=$(realpath "${2:-build/run/ui/ondravel-cw-decoder}")
session=$(mktemp)
trap 'rm -f "$session"' EXIT

cat >"$session" <<'SESSION'
set -euo pipefail
program=$1 out=$2 style=$3 scale=$4 scripts=$5
args=()
[ -z "$style" ] || args=(-style "$style")
QT_SCALE_FACTOR=$scale "$program" "${args[@]}" 2>/dev/null &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
window=$("$scripts/wait-for-window.sh" 'Ondravel CW Decoder V1.0 by QZ7KAM' 30)
sleep 0.5
xdotool windowfocus --sync "$window"
xdotool type --delay 20 'Hollent  QW4NID 000000  807E8066AA'
xdotool key Tab space Tab Down Down
sleep 1
import -window "$window" "$out"
SESSION
# A screen about as tall as the window, so the first size is the one users get.
height=$(awk -v s="$scale" 'BEGIN { print int(900 * s) }')
width=$(awk -v s="$scale" 'BEGIN { print int(1024 * s) }')
scripts/with-xvfb.sh -s "-screen 0 ${width}x${height}x24" bash "$session" "$program" "$out" "$style" "$scale" \
  "$(pwd)/scripts"
echo "wrote $out"
