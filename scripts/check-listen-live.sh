#!/usr/bin/env bash
# Checks the listening window from outside, keyboard only, as a user would
# drive it: on a private Xvfb display with a window manager (openbox) and a
# PulseAudio server of its own (a null sink whose monitor is the capture
# device, stopped by its PID). Start (F5); a synthesized pass of three lines
# played into the sink; Tab to the heard lines and Up to the second line,
# whose telemetry is shown; Tab to the plot's chooser and back to Battery
# Voltage; Stop (Shift+F5); Quit (Ctrl+Q), which must ask about the unsaved
# lines (Escape cancels); Save as CSV (Ctrl+S, a file name typed, Return);
# Quit again, which must not ask. The saved CSV must hold the three lines,
# each with its confidence and a `utc` within 0.25 s of when its first
# key-down was played (the player's start plus the line's offset in the
# recording, as ondravel-decode reads it). Screenshots along the way.
# Needs xvfb, xdotool, openbox, ImageMagick, pulseaudio and pulseaudio-utils.
# Usage: scripts/check-listen-live.sh [DIR [BUILD]]
#   writes DIR/listen-live-*.png and DIR/listen-live.csv (DIR defaults to
#   BUILD); BUILD defaults to build/gcc.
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
work=$(mktemp -d) pulse_pid="" pid="" wm=""
trap 'status=$?; stop_process "$pid"; stop_process "$wm"; stop_process "$pulse_pid"; remove_work "$work"; exit "$status"' EXIT
mkdir -m 700 "$work/home"
export XDG_RUNTIME_DIR=$work/home HOME=$work/home PULSE_SOURCE=beacon.monitor
openbox >"$work/wm.log" 2>&1 &
wm=$!
pulseaudio -n --daemonize=no --exit-idle-time=-1 -L "module-null-sink sink_name=beacon" \
  -L module-native-protocol-unix </dev/null >"$work/pulse.log" 2>&1 &
pulse_pid=$!
for _ in $(seq 200); do [ -S "$work/home/pulse/native" ] && break; sleep 0.1; done
[ -S "$work/home/pulse/native" ] || { echo "FAILED: pulseaudio did not start: $(cat "$work/pulse.log")"; exit 1; }
fail() { echo "FAILED: $*; stderr: $(cat "$work/stderr" 2>/dev/null)"; exit 1; }
now() { date +%s.%N; }

pass="$work/pass.wav"
"$build/bench/synthesize_recording" "$pass" --snr 10 --seed 11 --wpm 24 \
  "HOLLENT QW4NID 000000 807E8066AA" "HOLLENT QW4NID 000000 21F0A0FF00" \
  "HOLLENT QW4NID 000000 7D7E8166AA" >/dev/null
# Where each line's first key-down lies in the recording.
mapfile -t offsets < <("$build/cli/ondravel-decode" -f csv --audio "$pass" | tail -n +2 | cut -d, -f7)
[ "${#offsets[@]}" = 3 ] || fail "the recording itself reads as ${#offsets[@]} lines"

"$build/ui/ondravel-listen" 2>"$work/stderr" &
pid=$!
window=$("$scripts/wait-for-window.sh" 'Ondravel Beacon Listener' 30)
xdotool windowactivate --sync "$window"
sleep 3  # the inputs are listed once the window is painted
xdotool key F5
sleep 2
played=$(now)
paplay -d beacon "$pass" &
player=$!
sleep 45
import -window root "$out/listen-live-during.png"
wait "$player"
sleep 5
# Focus is on Stop: Tab passes Save and the waterfall to the heard lines,
# whose newest (third) line is the current one.
xdotool key Tab Tab Tab
sleep 0.5
xdotool key Up
sleep 0.5
# The telemetry table, then the plot's chooser: away and back to the battery.
xdotool key Tab Tab
xdotool key End Home
sleep 0.5
import -window root "$out/listen-live-selected.png"
xdotool key shift+F5
sleep 2
xdotool key ctrl+q
sleep 1
xdotool search --name '^Unsaved Lines$' >/dev/null || fail "Quit with unsaved lines did not ask"
import -window root "$out/listen-live-quit-asks.png"
xdotool key Escape
sleep 1
kill -0 "$pid" 2>/dev/null || fail "Cancel did not keep the window open"
xdotool key ctrl+s
dialog=$("$scripts/wait-for-window.sh" 'Save Heard Lines as CSV' 30)
xdotool windowactivate --sync "$dialog"
sleep 1
saved=$out/listen-live.csv
rm -f "$saved"
xdotool key ctrl+a
xdotool type --delay 20 "$saved"
xdotool key Return
for _ in $(seq 100); do [ -s "$saved" ] && break; sleep 0.1; done
[ -s "$saved" ] || fail "nothing was saved"
xdotool windowactivate --sync "$window"
xdotool key ctrl+q
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "Quit after saving did not end the program"
pid=""
cat "$saved"
python3 - "$saved" "$played" "${offsets[@]}" <<'CHECK'
import csv, datetime, sys
path, played, offsets = sys.argv[1], float(sys.argv[2]), [float(x) for x in sys.argv[3:]]
rows = list(csv.DictReader(open(path, newline="", encoding="utf-8")))
tokens = [row["token"] for row in rows]
assert tokens == ["807E8066AA", "21F0A0FF00", "7D7E8166AA"], f"tokens {tokens}"
for row, offset in zip(rows, offsets):
    utc = datetime.datetime.strptime(row["utc"], "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=datetime.timezone.utc)
    late = utc.timestamp() - (played + offset)
    print(f"{row['token']}: utc {row['utc']}, {late * 1000:+.0f} ms from its first key-down as played, confidence {row['confidence']}")
    assert abs(late) <= 0.25, "more than 0.25 s off"
    assert row["confidence"] and row["source"], "no confidence or source"
print("ok: three lines heard from the sound card, saved with their times and confidence")
CHECK
SESSION
scripts/with-xvfb.sh -s "-screen 0 1366x768x24" bash "$session" "$build" "$out" "$(pwd)/scripts"
echo "wrote $out/listen-live-*.png and $out/listen-live.csv"
