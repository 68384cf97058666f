#!/usr/bin/env bash
# Takes a screenshot of the listening window on a private Xvfb display of
# 1366x768 after it has read RECORDING to its end. Needs xvfb, xdotool and
# ImageMagick.
# Usage: scripts/screenshot-listen.sh [-style STYLE] [-scale FACTOR] OUT RECORDING [PROGRAM]
set -euo pipefail
cd "$(dirname "$0")/.."
scale=1
style=
while [ $# -gt 0 ]; do
  case $1 in
    -style) style=$2; shift 2 ;;
    -scale) scale=$2; shift 2 ;;
    *) break ;;
  esac
done
[ $# -ge 2 ] || { echo "usage: $0 [-style STYLE] [-scale FACTOR] OUT RECORDING [PROGRAM]" >&2; exit 2; }
out=$(realpath "$1")
recording=$(realpath "$2")
program=$(realpath "${3:-build/gcc/ui/ondravel-listen}")
session=$(mktemp)
trap 'rm -f "$session"' EXIT

cat >"$session" <<'SESSION'
set -euo pipefail
program=$1 out=$2 recording=$3 scale=$4 scripts=$5 style=$6
args=()
[ -z "$style" ] || args=(-style "$style")
QT_SCALE_FACTOR=$scale "$program" "${args[@]}" "$recording" 2>/dev/null &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
window=$("$scripts/wait-for-window.sh" 'Ondravel Beacon Listener' 30)
xdotool windowfocus --sync "$window"
# The recording is read as fast as it can be; a minute of it takes seconds.
sleep 8
import -window "$window" "$out"
SESSION
scripts/with-xvfb.sh -s "-screen 0 1366x768x24" bash "$session" "$program" "$out" "$recording" "$scale" \
  "$(pwd)/scripts" "$style"
echo "wrote $out"
