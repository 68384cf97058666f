#!/usr/bin/env bash
# Takes a screenshot of the listening window on a private Xvfb display of
# 1366x768 after it has read RECORDING to its end. Needs xvfb, xdotool and
# ImageMagick.
# Usage: scripts/screenshot-listen.sh [-scale FACTOR] OUT RECORDING [PROGRAM]
set -euo pipefail
cd "$(dirname "$0")/.."
scale=1
if [ "${1:-}" = -scale ]; then
  scale=$2
  shift 2
fi
[ $# -ge 2 ] || { echo "usage: $0 [-scale FACTOR] OUT RECORDING [PROGRAM]" >&2; exit 2; }
out=$(realpath "$1")
recording=$(realpath "$2")
program=$(realpath "${3:-build/gcc/ui/ondravel-listen}")
session=$(mktemp)
trap 'rm -f "$session"' EXIT

cat >"$session" <<'SESSION'
set -euo pipefail
program=$1 out=$2 recording=$3 scale=$4 scripts=$5
QT_SCALE_FACTOR=$scale "$program" "$recording" 2>/dev/null &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
window=$("$scripts/wait-for-window.sh" 'Ondravel Beacon Listener' 30)
xdotool windowfocus --sync "$window"
# The recording is read as fast as it can be; a minute of it takes seconds.
sleep 8
import -window "$window" "$out"
SESSION
scripts/with-xvfb.sh -s "-screen 0 1366x768x24" bash "$session" "$program" "$out" "$recording" "$scale" \
  "$(pwd)/scripts"
echo "wrote $out"
