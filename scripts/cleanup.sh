# Sourced by the scripts and tests that make a scratch folder and start
# processes writing into it. A clean-up never decides a run's status: it
# keeps the status the checks gave, and a folder that will not go is left
# behind with a warning rather than failing a run whose checks passed.

# Removes DIR, retrying for a few seconds while processes that were just
# stopped finish writing into it.
remove_work() {
  local dir=$1 attempt
  [ -n "$dir" ] && [ -e "$dir" ] || return 0
  for attempt in $(seq 20); do
    rm -rf "$dir" 2>/dev/null && return 0
    sleep 0.25
  done
  echo "warning: could not remove $dir; it is left behind" >&2
  return 0
}

# The wine processes (the server, and Windows programs in their loader) of
# the prefix WINEPREFIX, found by their program and environment: the prefix
# is this script's own, so they are this script's too.
list_wine_processes() {
  local dir pid
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    [[ $(readlink "$dir/exe" 2>/dev/null) == */wine* ]] || continue
    { tr '\0' '\n' <"$dir/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX"; } 2>/dev/null && echo "$pid"
  done
  return 0
}

# Stops the wine prefix WINEPREFIX: its server ends every process of the
# prefix and writes the registry out, and is waited for, within bounds. A
# process of the prefix that was starting as the server went starts a new
# one, so this goes on until none is left; if the prefix's processes will
# not go, they are killed outright, the server started as PID among them.
stop_wine() {
  local pid=${1:-} attempt left=""
  for attempt in 1 2 3 4 5; do
    timeout 20 wineserver -k </dev/null >/dev/null 2>&1 || true
    timeout 30 wineserver -w </dev/null >/dev/null 2>&1 || true
    [ -z "$pid" ] || ! kill -0 "$pid" 2>/dev/null || { sleep 0.5; continue; }
    sleep 1
    left=$(list_wine_processes)
    [ -n "$left" ] || break
  done
  left=$(list_wine_processes)
  if [ -n "$left" ]; then
    echo "warning: wine processes of $WINEPREFIX did not stop; killing them:" $left >&2
    # shellcheck disable=SC2086
    kill -9 $left 2>/dev/null || true
  fi
  if [ -n "$pid" ]; then
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
}

# Stops the process PID and waits for it, quietly.
stop_process() {
  local pid=${1:-}
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
