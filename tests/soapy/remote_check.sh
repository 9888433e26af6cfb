#!/usr/bin/env bash
# SoapyRemote: SoapySDRServer serves the emulated receivers on loopback and a client opens
# them with driver=remote,remote=tcp://127.0.0.1:PORT,remote:driver=norva, streams and finds
# the tone (samples over TCP, which a loaded machine cannot drop). The server registers with
# avahi and quits without it, so this starts the system bus and avahi when they do not run
# (root, as on a fresh CI machine).
# Usage: remote_check.sh NORVA_EMU KIND...   (SOAPY_SDR_PLUGIN_PATH names the module's folder;
# the client streams from the KINDs named)
set -euo pipefail
emu=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
tone=250000

if ! pgrep -x avahi-daemon >/dev/null; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "avahi-daemon is not running and starting it needs root: skipped"
    exit 77
  fi
  mkdir -p /run/dbus
  if ! pgrep -x dbus-daemon >/dev/null; then
    rm -f /run/dbus/pid /run/dbus/system_bus_socket  # left by a bus that is gone
    dbus-daemon --system --fork
  fi
  rm -f /run/avahi-daemon/pid
  avahi-daemon -D --no-chroot --no-drop-root
fi

port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$emu" --classic 1 --kestrel 1 --signal "tone:$tone" -- bash "$here/remote_session.sh" "$port" "$tone" "$@"
