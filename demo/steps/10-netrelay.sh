#!/usr/bin/env bash
# Demo step: netrelay relaying a loopback rtl_tcp server, driven the way a host drives it.
# $1: the build directory.
set -euo pipefail
build=${1:-build}
standin="$build/tests/support/rtl_tcp/rtl_tcp_standin"
netrelay="$build/bridge/netrelay"
host="$build/demo/netrelay_demo/netrelay_demo"

echo "== netrelay: rtl_tcp client bridge"
log=$(mktemp)
# The stand-in streams a steady tone as 8-bit I/Q, paced at the sample rate it is told.
exec {server_out}< <(exec "$standin" --tuner 5 --signal tone --endless --paced --chunk 16384 2>"$log")
server_pid=$!
cleanup() {
  kill "$server_pid" 2>/dev/null || true
  rm -f "$log"
}
trap cleanup EXIT
read -r -t 5 -u "$server_out" _ port
echo "rtl_tcp stand-in (R820T tuner) listening on 127.0.0.1:$port"

timeout 30 "$host" "$netrelay" "127.0.0.1:$port"
echo "the stand-in received these rtl_tcp command packets:"
sed 's/^rtl_tcp stand-in: /  /' "$log"
