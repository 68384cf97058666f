#!/usr/bin/env bash
# Builds the Debian package and checks it as it would be installed: the
# desktop entry and AppStream metadata validate, the dependencies come from
# the binary, and the unpacked program finds its picture through the
# installed layout, after the whole install is moved to another prefix, and
# next to itself in a flat copy. Without its picture it names the missing
# file on stderr and, once its error dialog is closed, exits with status 1.
# The listening window is installed beside it with its own desktop entry,
# icons and metadata, and maps its window from the unpacked package.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh test

build=build/linux-release
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release -j"${JOBS:-2}"
rm -f "$build"/ondravel-cw-decoder_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(echo "$build"/ondravel-cw-decoder_*.deb)

# shellcheck source=scripts/cleanup.sh
. scripts/cleanup.sh
work=$(mktemp -d)
trap 'status=$?; remove_work "$work"; exit "$status"' EXIT
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
passes=0 failures=0
pass() { echo "ok: $*"; passes=$((passes + 1)); }
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

depends=$(dpkg-deb --field "$deb" Depends)
if [[ $depends == *libqt6widgets6* && $depends == *libqt6gui6* ]]; then
  pass "Depends computed from the binary: $depends"
else
  fail "Depends lacks Qt: $depends"
fi

root=$work/root
dpkg-deb -x "$deb" "$root"
app=usr/share/applications/ondravel-cw-decoder.desktop
listen_app=usr/share/applications/ondravel-listen.desktop
files=(usr/bin/ondravel-cw-decoder usr/bin/ondravel-decode usr/bin/ondravel-listen
       usr/share/man/man1/ondravel-decode.1.gz usr/share/ondravel-cw-decoder/oi.jpeg "$app" "$listen_app"
       usr/share/metainfo/net.qz7kam.OndravelCwDecoder.metainfo.xml
       usr/share/metainfo/net.qz7kam.OndravelBeaconListener.metainfo.xml)
for size in 16 24 32 48 64 128 256; do
  for name in ondravel-cw-decoder ondravel-listen; do
    files+=("usr/share/icons/hicolor/${size}x${size}/apps/$name.png")
  done
done
for file in "${files[@]}"; do
  [ -f "$root/$file" ] && pass "installs /$file" || fail "does not install /$file"
done
# Nothing but the two icons in the theme's folders.
strays=$(find "$root/usr/share/icons" -type f ! -name ondravel-cw-decoder.png ! -name ondravel-listen.png)
[ -z "$strays" ] && pass "the icon theme holds only the two icons" || fail "stray files in the icon theme: $strays"
for entry in "$app" "$listen_app"; do
  desktop-file-validate "$root/$entry" && pass "$(basename "$entry") validates" || fail "$(basename "$entry")"
done
# Each entry names its own program and icon, and the icon is installed.
for pair in ondravel-cw-decoder:"$app" ondravel-listen:"$listen_app"; do
  name=${pair%%:*} entry=$root/${pair#*:}
  if grep -qx "Icon=$name" "$entry" && grep -q "^Exec=$name\b" "$entry"; then
    pass "$(basename "$entry") starts $name with its own icon"
  else
    fail "$(basename "$entry") does not name $name as its program and icon"
  fi
done
if cmp -s "$root/usr/share/icons/hicolor/48x48/apps/ondravel-cw-decoder.png" \
          "$root/usr/share/icons/hicolor/48x48/apps/ondravel-listen.png"; then
  fail "the listener's icon is the decoder's"
else
  pass "the listener's icon is its own"
fi
appstreamcli validate-tree --no-net --strict "$root" && pass "AppStream metadata validates" ||
  fail "AppStream metadata"

# Starts the program offscreen under strace, waits until it has opened a file
# named oi.jpeg, and passes when that file is `expected`, the open succeeded,
# nothing about the picture was reported and the program is still running
# two seconds later (a missing or unreadable picture ends start-up).
check_finds_picture() {
  local what=$1 program=$2 expected=$3
  local trace=$work/trace err=$work/err opened="" pid
  rm -f "$trace"
  QT_QPA_PLATFORM=offscreen strace -f -qq -e trace=openat -o "$trace" "$program" 2>"$err" &
  local tracer=$!
  for _ in $(seq 150); do
    opened=$(grep -m 1 'oi\.jpeg"' "$trace" 2>/dev/null) && break
    sleep 0.1
  done
  [ -n "$opened" ] && sleep 2
  pid=$(head -n 1 "$trace" | cut -d ' ' -f 1)
  local alive=no
  kill -0 "$pid" 2>/dev/null && alive=yes
  kill "$pid" 2>/dev/null || true
  wait "$tracer" 2>/dev/null || true
  if [[ $opened == *"\"$expected\""*") = "[0-9]* && $alive == yes ]] && ! grep -q 'oi\.jpeg' "$err"; then
    pass "$what: reads $expected"
  else
    fail "$what: opened [${opened:-nothing}], running after it: $alive, stderr: $(cat "$err")"
  fi
}

check_missing_picture() {
  local what=$1 program=$2 missing=$3 err=$work/err status=0
  scripts/with-xvfb.sh scripts/close-error-dialog.sh "$program" "$err" || status=$?
  if [ "$status" -eq 1 ] && grep -qF "$missing" "$err"; then
    pass "$what: exits with status 1 and names $missing"
  else
    fail "$what: status $status, stderr: $(cat "$err")"
  fi
}

# The command-line decoder, run from the unpacked package on a log.
decoded=$(printf 'HOLLENT 807E8066AA\r\nHOLLENT 80\n' | "$root/usr/bin/ondravel-decode" --format csv 2>"$work/err") &&
  status=0 || status=$?
if [ "$status" -eq 1 ] && [[ $decoded == *$'\r\n1,,807E8066AA,Type 1,3.30,23.70,25.04,'* ]] &&
   grep -qxF '<stdin>:2: The hexadecimal string must have 10 characters.' "$work/err"; then
  pass "ondravel-decode decodes a log to CSV and reports the refused line"
else
  fail "ondravel-decode: status $status, output: $decoded, stderr: $(cat "$work/err")"
fi
if zcat "$root/usr/share/man/man1/ondravel-decode.1.gz" | groff -man -Tutf8 -ww 2>&1 >/dev/null | grep -q .; then
  fail "the manual page has groff warnings"
else
  pass "the manual page formats without warnings"
fi

# The listener from the unpacked package on an X display: its window maps,
# and it is still running two seconds later.
listen_session=$work/listen-session
cat >"$listen_session" <<'SESSION'
program=$1 err=$2 scripts=$3
"$program" 2>"$err" &
pid=$!
window=$("$scripts/wait-for-window.sh" 'Ondravel Beacon Listener' 30) || { kill $pid 2>/dev/null; echo "no window"; exit 1; }
sleep 2
kill -0 $pid 2>/dev/null || { echo "ended after mapping"; exit 1; }
kill $pid
wait $pid 2>/dev/null
echo "window $window"
SESSION
if said=$(scripts/with-xvfb.sh bash "$listen_session" "$root/usr/bin/ondravel-listen" "$work/err" "$PWD/scripts"); then
  pass "ondravel-listen from the unpacked package maps its window and keeps running ($said)"
else
  fail "ondravel-listen from the unpacked package: $said, stderr: $(cat "$work/err")"
fi

check_finds_picture "unpacked package" "$root/usr/bin/ondravel-cw-decoder" \
  "$root/usr/share/ondravel-cw-decoder/oi.jpeg"

moved=$work/elsewhere/opt/ondravel
mkdir -p "$(dirname "$moved")"
mv "$root/usr" "$moved"
check_finds_picture "install moved to another prefix" "$moved/bin/ondravel-cw-decoder" \
  "$moved/share/ondravel-cw-decoder/oi.jpeg"

flat=$work/flat
mkdir "$flat"
cp "$moved/bin/ondravel-cw-decoder" "$moved/share/ondravel-cw-decoder/oi.jpeg" "$flat/"
check_finds_picture "program with its picture beside it" "$flat/ondravel-cw-decoder" "$flat/oi.jpeg"

rm "$moved/share/ondravel-cw-decoder/oi.jpeg"
check_missing_picture "install without its picture" "$moved/bin/ondravel-cw-decoder" \
  "$moved/share/ondravel-cw-decoder/oi.jpeg"

echo "package: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
