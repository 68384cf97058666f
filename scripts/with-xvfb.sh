#!/usr/bin/env bash
# Runs COMMAND on a private Xvfb display of its own (the server picks a free
# display number itself, so concurrent runs cannot race for one), then stops
# that server by PID and exits with COMMAND's status.
# Usage: with-xvfb.sh [-s "SERVER ARGS"] COMMAND [ARG...]
set -u
server_args="-screen 0 1024x768x24"
if [ "${1:-}" = -s ]; then
  server_args=$2
  shift 2
fi
# shellcheck source=scripts/cleanup.sh
. "$(dirname "$0")/cleanup.sh"
work_dir=$(mktemp -d) xvfb=""
trap 'status=$?; stop_process "$xvfb"; remove_work "$work_dir"; exit "$status"' EXIT
# shellcheck disable=SC2086
Xvfb -displayfd 3 $server_args -nolisten tcp 3>"$work_dir/display" >"$work_dir/log" 2>&1 &
xvfb=$!
for _ in $(seq 300); do
  [ -s "$work_dir/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || { echo "Xvfb did not start: $(cat "$work_dir/log")" >&2; exit 1; }
  sleep 0.1
done
[ -s "$work_dir/display" ] || { echo "Xvfb gave no display number" >&2; exit 1; }
DISPLAY=:$(head -n 1 "$work_dir/display") "$@"
