#!/usr/bin/env bash
# Prints the X id of the first visible window whose title is TITLE, waiting
# up to SECONDS (default 60) for it to appear; exits 1 if it never does.
# xdotool's own --sync wait gives up with BadWindow when a window vanishes
# while it looks (wine makes and drops windows at start-up), so this polls.
# Usage: wait-for-window.sh TITLE [SECONDS]
set -u
title=$1
deadline=$((SECONDS + ${2:-60}))
while :; do
  window=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n 1)
  if [ -n "$window" ]; then
    echo "$window"
    exit 0
  fi
  [ "$SECONDS" -lt "$deadline" ] || exit 1
  sleep 0.2
done
