#!/usr/bin/env bash
# One program under ws_flood.py's WebSocket flood from another host, run in
# a network of its own whose loopback carries that host's address (needs
# root): bench/run.sh compare runs it as `unshare -n bash ws_flood.sh
# KELO_TAL [CONNECTIONS] [SECONDS]`. Prints ws_flood.py's line.
set -euo pipefail
program=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$here/bench/common.sh"
ip link set lo up
ip addr add 10.43.9.1/32 dev lo
work=$(mktemp -d /tmp/kelo_flood.XXXXXX)
# start_program copies $bin/kelo_tal.
bin=$work/bin
mkdir -p "$bin"
cp "$program" "$bin/kelo_tal"
port=$(free_port)
start_program "$work" "$port"
trap 'kill -TERM "$program_pid" 2>/dev/null || true; wait "$program_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
wait_port "$port"
sleep 2
python3 "$here/bench/ws_flood.py" "$port" 10.43.9.1 "${2:-64}" "${3:-15}"
