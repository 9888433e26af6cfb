#!/usr/bin/env bash
# Installs the suite's Debian packages on this machine, uses them from the installed system
# paths only, purges them and checks that nothing of them is left.
#   bash scripts/package-test.sh [FOLDER]
# FOLDER holds the .deb files (default: build-deb/, built by scripts/package.sh when it
# holds none). Needs root or sudo. Refuses to run when a package of the suite is installed
# already: that one is not ours to purge.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
debs=$(realpath -m "${1:-build-deb}")
compgen -G "$debs/*.deb" >/dev/null || bash scripts/package.sh "$debs"

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
packages=()
for deb in "$debs"/*.deb; do
  packages+=("$(dpkg-deb -f "$deb" Package)")
done
installed=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${packages[@]}" 2>/dev/null |
  awk '$1 != "un" && $1 != "pn" {print $2}' || true)
if [ -n "$installed" ]; then
  echo "already installed, not touched: $installed" >&2
  exit 1
fi

work=$(mktemp -d)
# Every path the packages ship, and whether it was there before (folders such as /usr/bin
# are; the suite's own folders must go again with the packages).
for deb in "$debs"/*.deb; do
  dpkg-deb -c "$deb" | awk '{print $6}' | sed -e 's|^\./|/|' -e 's|/$||' | grep -v '^/\?$'
done | sort -u >"$work/shipped"
present() {
  while read -r p; do
    if [ -e "$p" ] || [ -L "$p" ]; then echo "$p"; fi
  done <"$work/shipped"
}
present >"$work/before"

purged=0
purge() {
  [ "$purged" -eq 0 ] || return 0
  purged=1
  echo "== purging ${packages[*]}"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq "${packages[@]}" >/dev/null
}
trap 'purge; rm -rf "$work"' EXIT

echo "== installing ${packages[*]}"
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
  "$debs"/*.deb >/dev/null
for p in "${packages[@]}"; do dpkg -L "$p"; done | sort -u >"$work/listed"
# dpkg -L lists exactly what the packages shipped (no maintainer script added files).
if ! diff <(grep -v '^/\.$' "$work/listed") "$work/shipped" >/dev/null; then
  diff <(grep -v '^/\.$' "$work/listed") "$work/shipped" >&2 || true
  echo "FAIL: dpkg -L differs from the packages' contents" >&2
  exit 1
fi

# From here on only the system's paths: no build tree, no plug-in or library path setting.
sys() {
  env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$work/home" LANG=C.UTF-8 "$@"
}
mkdir -p "$work/home"
cd "$work"
step() { echo "-- $*"; }

step "norva-emu --classic 1 --kestrel 1 -- norva-info"
sys norva-emu --classic 1 --kestrel 1 -- norva-info | tee info.txt
grep -qi classic info.txt && grep -qi kestrel info.txt

step "norva-rx: 200000 samples from each receiver kind"
for dev in classic:0 kestrel:0; do
  sys norva-emu --classic 1 --kestrel 1 -- \
    norva-rx -d "$dev" -f 100M -s 10M -n 200000 "rec-${dev%:0}.cf32"
  size=$(stat -c %s "rec-${dev%:0}.cf32")
  [ "$size" -eq $((200000 * 8)) ] || { echo "FAIL: $dev recording holds $size bytes" >&2; exit 1; }
done

step "SoapySDR finds the module in its system folder"
sys SoapySDRUtil --info | tee soapy-info.txt
grep -q 'Available factories\.\.\..*norva' soapy-info.txt
sys norva-emu --classic 1 --kestrel 1 -- SoapySDRUtil --find=driver=norva | tee soapy-find.txt
[ "$(grep -c 'driver = norva' soapy-find.txt)" -eq 2 ]

step "SoapySDR stream under norva-emu"
sys norva-emu --classic 1 --kestrel 1 -- /usr/bin/python3 - <<'PY'
import numpy, SoapySDR
from SoapySDR import SOAPY_SDR_RX, SOAPY_SDR_CF32
SoapySDR.setLogLevel(SoapySDR.SOAPY_SDR_WARNING)
found = SoapySDR.Device.enumerate("driver=norva")
assert len(found) == 2, found
for args in found:
    dev = SoapySDR.Device(args)
    dev.setSampleRate(SOAPY_SDR_RX, 0, 10e6)
    dev.setFrequency(SOAPY_SDR_RX, 0, 433.92e6)
    stream = dev.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32)
    dev.activateStream(stream)
    buf = numpy.zeros(65536, numpy.complex64)
    total = 0
    while total < 1000000:
        r = dev.readStream(stream, [buf], len(buf), timeoutUs=2000000)
        assert r.ret > 0, r
        total += r.ret
    assert numpy.abs(buf[:r.ret]).max() > 0.01
    dev.deactivateStream(stream)
    dev.closeStream(stream)
    del dev
    print(total, "samples read")
PY

step "C host built with pkg-config"
sys sh -c 'cc -std=c99 -Wall -Werror -o host-pkgconfig "$0" $(pkg-config --cflags --libs norva norva_sdr)' \
  "$root/tests/install/host/host.c"
sys ./host-pkgconfig

step "C host built with find_package"
sys cmake -S "$root/tests/install/host" -B host-cmake -G Ninja >/dev/null
sys cmake --build host-cmake >/dev/null
sys ./host-cmake/installed_host

cd "$root"
purge
# Nothing of the packages left: every path they shipped is in the state it was before.
present >"$work/after"
if ! diff "$work/before" "$work/after"; then
  echo "FAIL: left after purging (lines with >)" >&2
  exit 1
fi
for p in "${packages[@]}"; do
  if dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null | grep -qv '^un\|^pn'; then
    echo "FAIL: $p still known to dpkg" >&2
    exit 1
  fi
done
echo "package test: passed (${#packages[@]} packages installed, used and purged)"
