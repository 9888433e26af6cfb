#!/usr/bin/env bash
# Runs under norva-emu: SoapySDRServer on 127.0.0.1:PORT with the emulated receivers, then the
# client as another machine would run it (without the emulation's preload and without the
# module), then stops the server with SIGINT.
# Usage: remote_session.sh PORT TONE_HZ KIND...
set -euo pipefail
port=$1
tone=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/emu_wait.sh"
log=$(mktemp)
trap 'rm -f "$log"' EXIT

SoapySDRServer --bind="127.0.0.1:$port" >"$log" 2>&1 &
server=$!
stop_server() {
  kill -INT "$server" 2>/dev/null || true
  wait "$server" || true
}
if ! wait_for_text "$log" "Press Ctrl\+C to stop the server" 30 "$server"; then
  stop_server
  cat "$log"
  exit 1
fi
status=0
env -u LD_PRELOAD -u UMOCKDEV_DIR -u SOAPY_SDR_PLUGIN_PATH \
  /usr/bin/python3 "$here/remote_client.py" "$port" "$tone" "$@" || status=$?
stop_server
[[ $status -eq 0 ]] || cat "$log"
exit "$status"
