#!/usr/bin/env bash
# Checks the listening window from outside, as a user would drive it, on a
# private Xvfb display with a PulseAudio server of its own (a null sink whose
# monitor is the capture device, stopped by its PID): Start (F5), a
# synthesized pass of two lines played into the sink, a screenshot while
# the second line is keyed (the first line marked on the waterfall, the
# second read so far), then Save as CSV… must hold both lines, and a
# screenshot at the end. Needs xvfb, xdotool, ImageMagick, pulseaudio and
# pulseaudio-utils.
# Usage: scripts/check-listen-live.sh [DIR [BUILD]]
#   writes DIR/listen-live-during.png and DIR/listen-live-after.png (DIR
#   defaults to BUILD); BUILD defaults to build/gcc.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${2:-build/gcc}")
out=$(realpath -m "${1:-$build}")
mkdir -p "$out"
session=$(mktemp)
trap 'rm -f "$session"' EXIT

cat >"$session" <<'SESSION'
set -euo pipefail
build=$1 out=$2 scripts=$3
# shellcheck source=scripts/cleanup.sh
. "$scripts/cleanup.sh"
work=$(mktemp -d) pulse_pid="" pid=""
trap 'status=$?; stop_process "$pid"; stop_process "$pulse_pid"; remove_work "$work"; exit "$status"' EXIT
mkdir -m 700 "$work/home"
export XDG_RUNTIME_DIR=$work/home HOME=$work/home PULSE_SOURCE=beacon.monitor
pulseaudio -n --daemonize=no --exit-idle-time=-1 -L "module-null-sink sink_name=beacon" \
  -L module-native-protocol-unix </dev/null >"$work/pulse.log" 2>&1 &
pulse_pid=$!
for _ in $(seq 200); do [ -S "$work/home/pulse/native" ] && break; sleep 0.1; done
[ -S "$work/home/pulse/native" ] || { echo "FAILED: pulseaudio did not start: $(cat "$work/pulse.log")"; exit 1; }

pass="$work/pass.wav"
"$build/bench/synthesize_recording" "$pass" --snr 10 --seed 11 --wpm 22 \
  "HOLLENT QW4NID 000000 807E8066AA" "HOLLENT QW4NID 000000 21F0A0FF00" >/dev/null
"$build/ui/ondravel-listen" 2>"$work/stderr" &
pid=$!
window=$("$scripts/wait-for-window.sh" 'Ondravel Beacon Listener' 30)
xdotool windowfocus --sync "$window"
sleep 3  # the inputs are listed once the window is painted
xdotool key F5
sleep 2
started=$(date +%s)
paplay -d beacon "$pass" &
player=$!
# The second line starts some 30 s in; the first is read by then.
sleep 40
import -window "$window" "$out/listen-live-during.png"
wait "$player"
sleep 5
xdotool key shift+F5
sleep 2
import -window "$window" "$out/listen-live-after.png"
xdotool key ctrl+s
dialog=$("$scripts/wait-for-window.sh" 'Save Heard Lines as CSV' 30)
sleep 1
xdotool windowfocus --sync "$dialog"
xdotool key Return
saved=$HOME/heard-lines.csv
for _ in $(seq 100); do [ -s "$saved" ] && break; sleep 0.1; done
echo "played for $(( $(date +%s) - started )) s; saved:"
cat "$saved" 2>/dev/null || true
if [ -s "$saved" ] && [ "$(grep -c ',807E8066AA,Type 1,' "$saved")" = 1 ] &&
   [ "$(grep -c ',21F0A0FF00,Type 2,' "$saved")" = 1 ] && [ "$(wc -l <"$saved")" = 3 ]; then
  echo "ok: both lines heard from the sound card and saved"
else
  echo "FAILED: the saved lines; stderr: $(cat "$work/stderr")"
  exit 1
fi
xdotool key ctrl+q
SESSION
scripts/with-xvfb.sh -s "-screen 0 1366x768x24" bash "$session" "$build" "$out" "$(pwd)/scripts"
echo "wrote $out/listen-live-during.png and $out/listen-live-after.png"
