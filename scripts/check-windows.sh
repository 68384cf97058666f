#!/usr/bin/env bash
# Checks the Windows build of scripts/build-windows.sh under wine, on a
# private Xvfb display and a throw-away wine prefix:
# - the decoder's tests and the window's QtTest suites, as Windows programs;
# - the ZIP: every DLL a shipped binary imports is shipped or is part of
#   Windows, its size, and, unpacked into a folder whose path is not ASCII,
#   the program maps its window with its picture, decodes a beacon line typed
#   into it (a screenshot is taken), and without its picture shows the error
#   dialog and exits with status 1 once the dialog is closed;
# - ondravel-listen.exe from there maps its window, reads a recording named
#   on its command line, made by the host's synthesizer in that same folder,
#   lists its lines (a screenshot is taken) and saves them as CSV;
# - ondravel-decode.exe from there decodes a recording in each of OGG Vorbis,
#   FLAC and Opus, made by the host's synthesizer, sox and opusenc, and hears
#   a line played into a PulseAudio null sink of the script's own, through
#   wine's PulseAudio driver (--list-devices, --listen, Ctrl+C), and so does
#   ondravel-listen.exe's Start, its line saved as CSV (a screenshot is
#   taken beside LISTEN_SCREENSHOT, as windows-listen-live.png).
# Usage: check-windows.sh [DIR [SCREENSHOT [LISTEN_SCREENSHOT]]]
#   DIR defaults to build/windows-cross; SCREENSHOT to DIR/windows.png,
#   LISTEN_SCREENSHOT to DIR/windows-listen.png.
#   ONDRAVEL_SYNTHESIZER names a Linux build's bench/synthesize_recording;
#   without it one is built in build/host-synthesizer.
set -euo pipefail
cd "$(dirname "$0")/.."
project=$PWD
build=$(realpath "${1:-build/windows-cross}")
screenshot=$(realpath -m "${2:-$build/windows.png}")
listen_screenshot=$(realpath -m "${3:-$build/windows-listen.png}")
listen_live_screenshot=$(dirname "$listen_screenshot")/windows-listen-live.png
title='Ondravel CW Decoder V1.0 by QZ7KAM'
listen_title='Ondravel Beacon Listener'
# 13 MiB: libsoxr, which brings any recording's rate to the demodulator's,
# took the ZIP 30 KiB past the 12 MiB it had kept to. 16 MiB: the listening
# window, a second program that links the same audio libraries, FFTW and
# demodulator statically, added 2.4 MiB.
max_zip_bytes=$((16 * 1024 * 1024))

scripts/install-deps.sh windows
zip=$(ls "$build"/ondravel-cw-decoder-*-win64.zip)

work=$(mktemp -d)
xvfb_pid="" wineserver_pid="" pulse_pid=""
# shellcheck source=scripts/cleanup.sh
. scripts/cleanup.sh
# The prefix's server stops its own processes; anything else by PID, so
# nothing else on the machine is touched. The checks decide the status.
stop() {
  local status=$?
  [ -z "$wineserver_pid" ] || stop_wine "$wineserver_pid"
  stop_process "$xvfb_pid"
  stop_process "$pulse_pid"
  remove_work "$work"
  exit "$status"
}
trap stop EXIT

passes=0 failures=0
pass() { echo "ok: $*"; passes=$((passes + 1)); }
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# The display comes first: a wine prefix whose first program started without
# one stays without one.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
DISPLAY=:$(cat "$work/display")
export DISPLAY

# No Mono or Gecko, which wineboot would offer to fetch; Qt's warnings reach
# standard error rather than the Windows debugger channel.
export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
       WINEQT_FORCE_STDERR_LOGGING=1
# A persistent server with every stream closed: otherwise wine's background
# processes keep ctest's output pipe open and ctest never returns.
wineserver -f -p </dev/null >/dev/null 2>&1 &
wineserver_pid=$!
wineboot --init </dev/null >/dev/null 2>&1
# Every Windows has Arial and Tahoma (its dialog font); this wine has neither
# and would draw everything in the first face it lists, a serif one. Their
# metric twins stand in, so the window looks as it does on Windows.
for font in "Arial=Liberation Sans" "Tahoma=DejaVu Sans"; do
  wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "${font%%=*}" /t REG_SZ /d "${font#*=}" /f \
    </dev/null >/dev/null 2>&1
done

echo "== the tests, as Windows programs"
if ctest --test-dir "$build" --output-on-failure --output-junit "$build/test-times.xml" -j"${JOBS:-2}"; then
  pass "ctest under wine"
else
  fail "ctest under wine"
fi
scripts/list-slowest-tests.py "$build" "$build/test-times.xml"

echo "== the ZIP"
size=$(stat -c %s "$zip")
if [ "$size" -le "$max_zip_bytes" ]; then
  pass "$(basename "$zip") is $((size / 1024)) KiB"
else
  fail "$(basename "$zip") is $((size / 1024)) KiB, more than $((max_zip_bytes / 1024))"
fi

unpacked="$work/Загрузки/Téléchargements"
mkdir -p "$unpacked"
unzip -q "$zip" -d "$unpacked"
root=$(echo "$unpacked"/ondravel-cw-decoder-*-win64)
program="$root/bin/ondravel-cw-decoder.exe"
listen_program="$root/bin/ondravel-listen.exe"
for file in bin/ondravel-cw-decoder.exe bin/ondravel-listen.exe bin/ondravel-decode.exe bin/oi.jpeg bin/qt.conf bin/Qt6Widgets.dll bin/libstdc++-6.dll \
            plugins/platforms/qwindows.dll plugins/imageformats/qjpeg.dll; do
  [ -f "$root/$file" ] && pass "ships $file" || fail "does not ship $file"
done

# Every DLL a shipped binary imports is in bin/ or is one wine provides as
# part of Windows (its system32 holds a file for each), or an API set
# (api-ms-win-*), which the Windows loader resolves without a file.
system32=$WINEPREFIX/drive_c/windows/system32
missing=""
while IFS= read -r binary; do
  while read -r dll; do
    [[ ${dll,,} == api-ms-win-* ]] ||
      [ -n "$(find "$root/bin" "$system32" -maxdepth 1 -iname "$dll" -print -quit)" ] ||
      missing+=" ${binary#"$root"/} imports $dll;"
  done < <(x86_64-w64-mingw32-objdump -p "$binary" | sed -n 's/^[[:space:]]*DLL Name: //p')
done < <(find "$root" -iname '*.exe' -o -iname '*.dll')
[ -z "$missing" ] && pass "every imported DLL is shipped or part of Windows" || fail "missing:$missing"

# One C++ runtime in the process: the program and Qt both load the shipped
# libstdc++-6.dll rather than carrying copies of their own.
shares_runtime=yes
for binary in "$program" "$listen_program" "$root/bin/Qt6Core.dll" "$root/bin/Qt6Widgets.dll"; do
  [[ $(x86_64-w64-mingw32-objdump -p "$binary") == *"DLL Name: libstdc++-6.dll"* ]] || shares_runtime=no
done
[ $shares_runtime = yes ] && pass "the program and Qt share libstdc++-6.dll" ||
  fail "the program or Qt does not use the shipped libstdc++-6.dll"
for binary in "$program" "$listen_program"; do
  if [[ $(x86_64-w64-mingw32-objdump -p "$binary") == *"(Windows GUI)"* ]]; then
    pass "$(basename "$binary") is a GUI program"
  else
    fail "$(basename "$binary") is not a GUI program"
  fi
done
headers=$(find "$root" \( -iname '*.exe' -o -iname '*.dll' \) -exec x86_64-w64-mingw32-objdump -h {} +)
if [[ $headers != *.debug_* ]]; then
  pass "the binaries are stripped"
else
  fail "a binary keeps debug sections"
fi

echo "== the command-line decoder from $unpacked"
decoder="$root/bin/ondravel-decode.exe"
if [[ $(x86_64-w64-mingw32-objdump -p "$decoder") == *"(Windows CUI)"* ]]; then
  pass "ondravel-decode.exe is a console program"
else
  fail "ondravel-decode.exe is not a console program"
fi
# Non-ASCII text both ways: an argument with U+039F, the degree sign out.
decoded=$(wine "$decoder" "HOLLENT 807E8066AA" $'\u039F 807E8066A\u039F' 2>"$work/stderr") && status=0 || status=$?
if [ "$status" -eq 1 ] && [[ $decoded == *$'Battery Temperature (\u00B0C)       25.04 \u00B0C\n'* ]] &&
   grep -qF $'"807E8066A\u039F" is not a hexadecimal number' "$work/stderr"; then
  pass "ondravel-decode.exe decodes, and its UTF-8 arguments and output are intact"
else
  fail "ondravel-decode.exe: status $status, output: $decoded, stderr: $(cat "$work/stderr")"
fi

# A line with its own token in each format, so that no recording passes for
# another. Made by encoders other than libsndfile, as a station's are.
formats=(
  # name      | file | token      | made from IN.wav by
  "OGG Vorbis | ogg  | 807E8066AA | sox -q IN -C 3 OUT"
  "FLAC       | flac | 21F0A0FF00 | sox -q IN OUT"
  "Opus       | opus | 3C5A9E0712 | opusenc --quiet IN OUT"
)
synthesizer=${ONDRAVEL_SYNTHESIZER:-}
if [ -z "$synthesizer" ]; then
  host_build=$project/build/host-synthesizer
  cmake -S "$project" -B "$host_build" -DCMAKE_BUILD_TYPE=Release -DONDRAVEL_BUILD_TESTS=OFF >/dev/null
  cmake --build "$host_build" --target synthesize_recording -j"${JOBS:-2}" >/dev/null
  synthesizer=$host_build/bench/synthesize_recording
fi
for entry in "${formats[@]}"; do
  IFS='|' read -r name extension token command <<<"$entry"
  read -r name <<<"$name"
  read -r extension <<<"$extension"
  read -r token <<<"$token"
  wav=$work/$extension.wav recording=$work/pass.$extension
  "$synthesizer" "$wav" --snr 10 --seed 7 "HOLLENT QW4NID 000000 $token" >/dev/null
  encoder=()
  for word in $command; do
    case $word in IN) encoder+=("$wav") ;; OUT) encoder+=("$recording") ;; *) encoder+=("$word") ;; esac
  done
  if ! "${encoder[@]}" 2>"$work/stderr"; then
    fail "$name: ${encoder[0]} could not write it: $(cat "$work/stderr")"
    continue
  fi
  decoded=$(wine "$decoder" --format jsonl --audio "$recording" 2>"$work/stderr") && status=0 || status=$?
  if [ "$status" -eq 0 ] && [[ $decoded == *"\"token\":\"$token\""* ]]; then
    pass "ondravel-decode.exe reads $name: $token"
  else
    fail "ondravel-decode.exe on $name: status $status, output: $decoded, stderr: $(cat "$work/stderr")"
  fi
done

# The listening window as a user drives it during a pass: Start (F5) on the
# input it offers first, the line played, a screenshot, Save as CSV… with
# the name it offers, in the home folder.
check_listening_window_live() {
  local home=$WINEPREFIX/drive_c/users/$(id -un) saved pid window dialog marker=$work/before-save
  wine "$listen_program" >"$work/stdout" 2>"$work/stderr" &
  pid=$!
  if ! window=$(scripts/wait-for-window.sh "$listen_title" 60); then
    fail "the listening window does not map for a live pass: $(cat "$work/stderr")"
    stop_process "$pid"
    return
  fi
  sleep 5  # the inputs are listed once the window is painted
  xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
  xdotool key F5
  sleep 3
  paplay -d beacon "$work/live.wav"
  sleep 6
  import -window "$window" "$listen_live_screenshot"
  pass "screenshot of a live pass in $listen_live_screenshot"
  touch "$marker"
  xdotool key shift+F5 ctrl+s
  if dialog=$(scripts/wait-for-window.sh 'Save Heard Lines as CSV' 30); then
    sleep 1
    xdotool windowactivate --sync "$dialog" 2>/dev/null || xdotool windowfocus --sync "$dialog"
    xdotool key Return
  fi
  saved=""
  for _ in $(seq 100); do
    saved=$(find "$home" -maxdepth 1 -name 'heard-lines*.csv' -newer "$marker" 2>/dev/null | head -n 1)
    [ -n "$saved" ] && [ -s "$saved" ] && break
    sleep 0.2
  done
  # The line with its type, its UTC (from the capture clock) and its
  # confidence.
  if [ -n "$saved" ] && [ "$(grep -c ',807E8066AA,Type 1,' "$saved")" = 1 ] && [ "$(wc -l <"$saved")" = 2 ] &&
     head -n 1 "$saved" | grep -q '^line,time,token,type,source,utc,offset_s,tone_hz,wpm,snr_db,confidence,unsure,' &&
     tail -n 1 "$saved" | grep -Eq ',[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z,[0-9.]+,[0-9.]+,[0-9.]+,-?[0-9.]+,[01]\.[0-9]{4},'; then
    pass "the listening window's Start hears the line played into the sink and saves it as CSV ($(basename "$saved"))"
  else
    fail "the listening window live: saved $(cat "$saved" 2>/dev/null || echo nothing), stderr: $(cat "$work/stderr")"
  fi
  xdotool windowactivate --sync "$window" 2>/dev/null || true
  xdotool key ctrl+q || true
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
  stop_process "$pid"
}

echo "== the sound card, through wine's PulseAudio driver"
# A sound server of the script's own, stopped by its PID, whose null sink's
# monitor is a capture device; wine's MME devices reach it.
pulse_dir=$work/pulse
mkdir -m 700 "$pulse_dir"
XDG_RUNTIME_DIR=$pulse_dir HOME=$pulse_dir pulseaudio -n --daemonize=no --exit-idle-time=-1 \
  -L "module-null-sink sink_name=beacon" -L "module-native-protocol-unix auth-anonymous=1" \
  </dev/null >"$work/pulse.log" 2>&1 &
pulse_pid=$!
for _ in $(seq 100); do [ -S "$pulse_dir/pulse/native" ] && break; sleep 0.1; done
export PULSE_SERVER=unix:$pulse_dir/pulse/native
devices=$(wine "$decoder" --list-devices 2>"$work/stderr" | tr -d '\r') || true
monitor=$(awk '/  Monitor of Null Output  \(MME, / {print $1; exit}' <<<"$devices")
if [ -n "$monitor" ]; then
  pass "--list-devices lists the null sink's monitor as device $monitor"
  "$synthesizer" "$work/live.wav" --snr 10 --seed 7 --wpm 30 "HOLLENT QW4NID 000000 807E8066AA" >/dev/null
  wine "$decoder" --format jsonl --listen "$monitor" </dev/null >"$work/live.out" 2>"$work/live.err" &
  listener=$!
  sleep 5  # wine's start
  paplay -d beacon "$work/live.wav"
  for _ in $(seq 100); do grep -q '"token":"807E8066AA"' "$work/live.out" && break; sleep 0.1; done
  kill -INT "$listener"
  wait "$listener" && status=0 || status=$?
  if [ "$status" -eq 0 ] && grep -q '"token":"807E8066AA".*"confident":true' "$work/live.out"; then
    pass "--listen hears the line played into the sink; Ctrl+C ends it with status 0"
  else
    fail "--listen: status $status, output: $(cat "$work/live.out"), stderr: $(cat "$work/live.err")"
  fi
  check_listening_window_live
else
  fail "--list-devices does not list the null sink's monitor: $devices $(cat "$work/stderr")"
fi
unset PULSE_SERVER
stop_process "$pulse_pid"
pulse_pid=""

echo "== the program from $unpacked"
wine "$program" >"$work/stdout" 2>"$work/stderr" &
pid=$!
window=$(scripts/wait-for-window.sh "$title" 60 || true)
if [ -n "$window" ]; then
  pass "the window \"$title\" maps"
  sleep 1
  if scripts/wait-for-window.sh Error 0 >/dev/null; then
    fail "an error dialog shows at start-up: $(cat "$work/stderr")"
  else
    pass "the picture is found (no error dialog)"
  fi
  # Typed and decoded as a user would; the screenshot shows the result.
  xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
  xdotool type --delay 30 'Hollent  QW4NID 000000  807E8066AA'
  xdotool key Tab space
  sleep 2
  import -window "$window" "$screenshot"
  pass "screenshot in $screenshot"
else
  fail "the window \"$title\" does not map: $(cat "$work/stderr")"
fi
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true

echo "== the listening window from $unpacked"
# Two whole lines, so that both must be listed; the recording's name and
# folder are not ASCII either.
recording="$unpacked/проход.wav"
"$synthesizer" "$recording" --snr 10 --seed 11 --wpm 22 \
  "HOLLENT QW4NID 000000 807E8066AA" "HOLLENT QW4NID 000000 21F0A0FF00" >/dev/null
# Save offers the recording's name and the date, in the home folder.
saved=$WINEPREFIX/drive_c/users/$(id -un)/heard-lines-$(basename "${recording%.*}")-$(date -u +%Y-%m-%d).csv
rm -f "$saved"
wine "$listen_program" "$(winepath -w "$recording")" >"$work/stdout" 2>"$work/stderr" &
pid=$!
window=$(scripts/wait-for-window.sh "$listen_title" 60 || true)
if [ -n "$window" ]; then
  pass "the window \"$listen_title\" maps"
  # The recording reads in seconds; wine's start and the worker's are slower.
  sleep 15
  if scripts/wait-for-window.sh Error 0 >/dev/null || scripts/wait-for-window.sh 'Nothing Heard' 0 >/dev/null; then
    fail "the listener shows an error dialog: $(cat "$work/stderr")"
  fi
  xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
  sleep 1
  import -window "$window" "$listen_screenshot"
  pass "screenshot in $listen_screenshot"
  # Save as CSV… to the file name it offers, in the user's home folder.
  xdotool key ctrl+s
  if dialog=$(scripts/wait-for-window.sh 'Save Heard Lines as CSV' 30); then
    sleep 1
    xdotool windowactivate --sync "$dialog" 2>/dev/null || xdotool windowfocus --sync "$dialog"
    xdotool key Return
  fi
  for _ in $(seq 100); do [ -s "$saved" ] && break; sleep 0.2; done
  if [ -s "$saved" ] && [ "$(grep -c ',807E8066AA,Type 1,' "$saved")" = 1 ] &&
     [ "$(grep -c ',21F0A0FF00,Type 2,' "$saved")" = 1 ] && [ "$(wc -l <"$saved")" = 3 ]; then
    pass "the listener lists the recording's two lines and saves them as CSV"
  else
    fail "the listener's saved lines: $(cat "$saved" 2>/dev/null || echo none), stderr: $(cat "$work/stderr")"
  fi
else
  fail "the window \"$listen_title\" does not map: $(cat "$work/stderr")"
fi
# Quit from its menu's shortcut, as a user would; killed if it stays.
[ -z "$window" ] || { xdotool windowactivate --sync "$window" 2>/dev/null; xdotool key ctrl+q; } || true
for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true

rm "$root/bin/oi.jpeg"
status=0
"$project/scripts/close-error-dialog.sh" "$program" "$work/stderr" wine || status=$?
# The reason names the missing file, non-ASCII folders and all.
reason=$(tr -d '\r' <"$work/stderr" | grep -F 'Cannot read the picture' || true)
case $status in
  1) pass "without its picture: the error dialog, then status 1" ;;
  100) fail "without its picture: no error dialog" ;;
  *) fail "without its picture: status $status, expected 1" ;;
esac
if [[ $reason == *'Загрузки'[/\\]'Téléchargements'[/\\]*[/\\]'bin'[/\\]'oi.jpeg": File not found.' ]]; then
  pass "the reason on standard error: $reason"
else
  fail "the reason on standard error: $(cat "$work/stderr")"
fi

echo "windows: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
