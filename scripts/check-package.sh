#!/usr/bin/env bash
# Builds the Debian package and checks it as it would be installed: the
# desktop entry and AppStream metadata validate, the dependencies come from
# the binary, and the unpacked program finds its picture through the
# installed layout, after the whole install is moved to another prefix, and
# next to itself in a flat copy. Without its picture it names the missing
# file on stderr and, once its error dialog is closed, exits with status 1.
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
for file in usr/bin/ondravel-cw-decoder usr/bin/ondravel-decode usr/share/man/man1/ondravel-decode.1.gz \
            usr/share/ondravel-cw-decoder/oi.jpeg "$app" \
            usr/share/icons/hicolor/48x48/apps/ondravel-cw-decoder.png; do
  [ -f "$root/$file" ] && pass "installs /$file" || fail "does not install /$file"
done
desktop-file-validate "$root/$app" && pass "desktop entry validates" || fail "desktop entry"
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
