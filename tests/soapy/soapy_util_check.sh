#!/usr/bin/env bash
# SoapySDRUtil against one emulated receiver of each kind: --find, --probe, and a --rate run
# for each KIND named that must stream and report its rate (printed; not judged, since the
# emulation falls behind the rate set on a loaded machine).
# Usage: soapy_util_check.sh NORVA_EMU KIND...   (SOAPY_SDR_PLUGIN_PATH names the module's folder)
set -euo pipefail
emu=$1
shift
here=$(dirname "$0")
source "$here/emu_wait.sh"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

"$emu" --classic 1 --kestrel 1 -- SoapySDRUtil --find="driver=norva" >"$out/find"
expect "$out/find" "label = Norva classic NVC000000001"
expect "$out/find" "label = Norva kestrel NVK000000001"
expect "$out/find" "kind = kestrel"
[[ $(grep -c "driver = norva" "$out/find") -eq 2 ]] || { cat "$out/find"; exit 1; }

"$emu" --classic 1 --kestrel 1 -- SoapySDRUtil --probe="driver=norva,kind=kestrel" >"$out/probe" 2>&1
expect "$out/probe" "hardware=kestrel"
expect "$out/probe" "serial=NVK000000001"
expect "$out/probe" "Sample rates: .*10"
expect "$out/probe" "Full gain range: \[0, 95, 1\] dB"
expect "$out/probe" "LNA gain range: \[0, 33\] dB"
expect "$out/probe" "VGA gain range: \[0, 62, 2\] dB"
expect "$out/probe" "Clock sources: internal, external"

# The rate test prints its first measured rate ("R Msps<TAB>B MBps") after five seconds of
# streaming, then runs until SIGINT (which norva-emu passes on).
for kind in "$@"; do
  log="$out/rate.$kind"
  "$emu" --classic 1 --kestrel 1 -- \
    SoapySDRUtil --args="driver=norva,kind=$kind" --rate=10e6 --direction=RX >"$log" 2>&1 &
  pid=$!
  if ! wait_for_text "$log" "Msps.*MBps" 40 "$pid"; then
    kill -INT "$pid" 2>/dev/null || true
    wait "$pid" || true
    cat "$log"
    exit 1
  fi
  # SoapySDRUtil ends its rate test on SIGINT (with status 1, its way); it must close the
  # stream and the device and end, which the wait sees.
  kill -INT "$pid"
  wait "$pid" || true
  rate=$(grep -E 'Msps.*MBps' "$log" | grep -oE '[0-9.]+ Msps' | head -n 1 | cut -d' ' -f1)
  echo "$kind: SoapySDRUtil --rate measured $rate Msps (asked 10)"
  awk -v r="$rate" 'BEGIN { exit !(r > 0) }' || { cat "$log"; exit 1; }
done
echo "SoapySDRUtil checks passed"
