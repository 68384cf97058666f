#!/usr/bin/env bash
# Runs a fuzzer for a bounded time from the seed corpus kept in the repo.
# New inputs go to a scratch corpus, so the repo's seeds stay as they are.
# Usage: fuzz/run.sh FUZZER SECONDS [SEED_CORPUS]   (default fuzz/corpus)
set -euo pipefail
fuzzer=$1 seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
seeds=${3:-$here/corpus}
# shellcheck source=scripts/cleanup.sh
. "$here/../scripts/cleanup.sh"
work=$(mktemp -d)
trap 'status=$?; remove_work "$work"; exit "$status"' EXIT
mkdir -p "$work/corpus" "$here/findings"
"$fuzzer" -max_total_time="$seconds" -max_len=512 -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$here/findings/" "$work/corpus" "$seeds" 2>&1 | tail -n 60
