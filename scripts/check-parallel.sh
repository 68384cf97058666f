#!/usr/bin/env bash
# GNU parallel runs ondravel-decode over an archive of recordings as a ground
# station's network would, but on this machine alone (parallel's local login
# ":"), and the results must be what one ondravel-decode over the same files
# gives:
# - 40 short synthesized recordings, four of them damaged (two cut short,
#   one whose sound is zeroed, one whose data runs past its end), decoded by
#   `parallel --sshlogin : -j 2 --joblog` to a CSV per recording;
# - those CSVs merged under one header equal `ondravel-decode -j 1` over all
#   the files, line for line once sorted by source;
# - the joblog gives exactly the damaged files status 1;
# - a run killed half-way (parallel and its jobs, with SIGKILL) leaves no
#   file that looks whole and is not, and `--resume` then ends with the same
#   merged output and no temporary file.
# With an SSH server on the loopback that lets this user in without a
# password, the first run is repeated over `--sshlogin localhost`; otherwise
# that part says it is skipped.
# Usage: scripts/check-parallel.sh [BUILD_DIR]   (default build/gcc)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/gcc}")
decode=$build/cli/ondravel-decode
synthesize=$build/bench/synthesize_recording
for program in "$decode" "$synthesize"; do
  [ -x "$program" ] || { echo "check-parallel: $program is not built" >&2; exit 2; }
done
command -v parallel >/dev/null || { echo "check-parallel: GNU parallel is not installed (Debian: parallel)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
pass() { echo "ok: $*"; }
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

echo "== 40 recordings, 4 of them damaged"
mkdir rec
for i in $(seq -w 0 39); do
  token=$(printf '%02X7E80%02XAA' $((0x40 + 10#$i)) $((10#$i)))
  "$synthesize" "rec/pass_2026-12-15T06-${i}-00.wav" --seed "$i" --wpm 30 --snr 6 --lead 0.5 \
    "HOLLENT QW4NID 000000 $token" >/dev/null
done
size() { stat -c %s "$1"; }
# Cut short inside the line: the WAV's data chunk says more than the file holds.
truncate -s $(($(size rec/pass_2026-12-15T06-03-00.wav) * 2 / 3)) rec/pass_2026-12-15T06-03-00.wav
truncate -s $(($(size rec/pass_2026-12-15T06-17-00.wav) / 2)) rec/pass_2026-12-15T06-17-00.wav
# The sound zeroed after the header: a silent recording holds no line.
dd if=/dev/zero of=rec/pass_2026-12-15T06-24-00.wav bs=1 seek=44 count=$(($(size rec/pass_2026-12-15T06-24-00.wav) - 44)) \
  conv=notrunc status=none
# The data chunk's size made larger than the file, its sound intact.
printf '\xff\xff\xff\x00' | dd of=rec/pass_2026-12-15T06-31-00.wav bs=1 seek=40 conv=notrunc status=none
damaged="rec/pass_2026-12-15T06-03-00.wav rec/pass_2026-12-15T06-17-00.wav rec/pass_2026-12-15T06-24-00.wav rec/pass_2026-12-15T06-31-00.wav"

# The CSV rows, header aside, sorted by source (the fifth column) and line.
sorted_rows() { tail -q -n +2 "$@" | sort -t, -k5,5 -k1,1n; }
# The CSVs of a folder of results merged under one header.
merge() { { head -n 1 "$(ls "$1"/*.csv | head -n 1)"; tail -q -n +2 "$1"/*.csv; }; }

echo "== one ondravel-decode -j 1 over all of them"
status=0
"$decode" -j 1 -f csv $(printf -- '--audio=%s ' rec/*.wav) >reference.csv 2>reference.err || status=$?
[ "$status" = 1 ] && pass "status 1 with damaged recordings" || fail "ondravel-decode -j 1 ended with status $status, not 1"
sorted_rows reference.csv >reference.rows
[ "$(wc -l <reference.rows)" -ge 36 ] && pass "$(wc -l <reference.rows) lines heard" || fail "only $(wc -l <reference.rows) lines heard"

run_parallel() {  # OUT_DIR JOBLOG [PARALLEL OPTION...]
  local out=$1 joblog=$2
  shift 2
  parallel "$@" -j 2 --joblog "$joblog" "$decode" -f csv -j 1 -o "$out/" --audio {} ::: rec/*.wav
}
check_results() {  # NAME OUT_DIR JOBLOG
  local name=$1 out=$2 joblog=$3
  if [ "$(merge "$out" | head -n 1)" = "$(head -n 1 reference.csv)" ] && merge "$out" | sorted_rows /dev/stdin | cmp -s - reference.rows; then
    pass "$name: merged CSV equals -j 1's, sorted by source ($(ls "$out" | wc -l) files)"
  else
    fail "$name: merged CSV differs from -j 1's"
  fi
  # Exitval is the joblog's seventh column; the command's last word the file.
  local failed
  failed=$(awk -F'\t' 'NR > 1 && $7 != 0 { n = split($9, w, " "); print $7, w[n] }' "$joblog" | sort | tr '\n' ' ')
  local expected
  expected=$(for f in $damaged; do echo "1 $f"; done | sort | tr '\n' ' ')
  [ "$failed" = "$expected" ] && pass "$name: the joblog gives the damaged files, and only they, status 1" ||
    fail "$name: joblog statuses: '$failed', expected '$expected'"
  [ "$(awk 'NR > 1' "$joblog" | wc -l)" = 40 ] && pass "$name: 40 jobs in the joblog" || fail "$name: $(awk 'NR > 1' "$joblog" | wc -l) jobs in the joblog"
  [ -z "$(ls -A "$out" | grep '^\.' || true)" ] && pass "$name: no temporary file left" || fail "$name: left $(ls -A "$out" | grep '^\.')"
}

echo "== parallel --sshlogin : -j 2"
run_parallel out jobs.log --sshlogin : || true
check_results "parallel" out jobs.log

echo "== parallel killed half-way, then --resume"
setsid parallel --sshlogin : -j 2 --joblog killed.log "$decode" -f csv -j 1 -o killed/ --audio {} ::: rec/*.wav \
  >/dev/null 2>&1 &
group=$!
for _ in $(seq 600); do
  [ -f killed.log ] && [ "$(awk 'NR > 1' killed.log | wc -l)" -ge 20 ] && break
  sleep 0.1
done
kill -KILL -- "-$group" 2>/dev/null || true
wait "$group" 2>/dev/null || true
done_before=$(awk 'NR > 1' killed.log | wc -l)
partial=$(ls -A killed | grep -c '^\.' || true)
echo "killed after $done_before jobs, $partial temporary files left"
[ "$done_before" -ge 20 ] && [ "$done_before" -lt 40 ] && pass "killed half-way" || fail "killed after $done_before of 40 jobs"
whole=1
for file in killed/*.csv; do
  cmp -s "$file" "out/$(basename "$file")" || { whole=0; echo "not whole: $file"; }
done
[ "$whole" = 1 ] && pass "every result file left by the killed run is whole" || fail "a result file left by the killed run is not whole"
run_parallel killed killed.log --sshlogin : --resume || true
check_results "resumed" killed killed.log

echo "== parallel --sshlogin localhost"
if command -v sshd >/dev/null && ssh -o BatchMode=yes -o ConnectTimeout=3 -o StrictHostKeyChecking=no localhost true 2>/dev/null; then
  run_parallel ssh ssh.log --sshlogin localhost --workdir "$work" || true
  check_results "over SSH" ssh ssh.log
else
  echo "skipped: no SSH server on the loopback that lets $(id -un) in without a password"
fi

echo "check-parallel: $failures failed"
[ "$failures" = 0 ]
