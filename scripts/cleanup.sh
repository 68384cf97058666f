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

# Stops the wine prefix WINEPREFIX: its server ends every process of the
# prefix and writes the registry out, and is waited for, within bounds. If
# it hangs, the server started as PID is killed outright.
stop_wine() {
  local pid=${1:-}
  timeout 20 wineserver -k </dev/null >/dev/null 2>&1 || true
  timeout 30 wineserver -w </dev/null >/dev/null 2>&1 || true
  if [ -n "$pid" ]; then
    if kill -0 "$pid" 2>/dev/null; then
      echo "warning: wineserver $pid did not stop; killing it" >&2
      kill -9 "$pid" 2>/dev/null || true
    fi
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
