#!/usr/bin/env bash
# Soak of the local API (not in CI, not a test): the program as started on a
# desk, HTTP and WebSocket clients of every kind at once for SECONDS (default
# 600), then its open file descriptors and resident size against their level
# before the load. Prints a table; exits 1 when descriptors or threads stay
# above the start level, the resident size grows beyond the allowance, or a
# client got a wrong answer.
#
#   bash bench/soak.sh [SECONDS]
#
# Environment: KELO_SOAK_SECONDS (instead of the argument), KELO_SOAK_WARMUP
# (warm-up seconds, default 45), KELO_SOAK_RSS_KIB and KELO_SOAK_RSS_PERCENT
# (the resident growth allowed after the warm-up: the larger of the two,
# default 8192 KiB and 10 %), and those of bench/common.sh.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
seconds=${1:-${KELO_SOAK_SECONDS:-600}}

command -v python3 >/dev/null || { echo "soak: python3 missing" >&2; exit 2; }
bench_build kelo_tal

work=$(mktemp -d /tmp/kelo_soak.XXXXXX)
program_pid=
cleanup() {
  if [ -n "$program_pid" ]; then kill "$program_pid" 2>/dev/null || true; wait "$program_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

port=$(free_port)
start_program "$work" "$port"
wait_port "$port"
sleep 2

echo "== soak: HTTP and WebSocket clients for $seconds s against kelo_tal (pid $program_pid, port $port)"
rc=0
python3 "$here/bench/soak_clients.py" --port "$port" --pid "$program_pid" --seconds "$seconds" \
  --warmup "${KELO_SOAK_WARMUP:-45}" --rss-allowance-kib "${KELO_SOAK_RSS_KIB:-8192}" \
  --rss-allowance-percent "${KELO_SOAK_RSS_PERCENT:-10}" || rc=$?

logs=$(du -sh "$work/home" | cut -f1)
kill -TERM "$program_pid"
status=0; wait "$program_pid" || status=$?
program_pid=
echo "  program log: $logs; exit status after SIGTERM: $status"
[ "$status" -eq 0 ] || rc=1
exit "$rc"
