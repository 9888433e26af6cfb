#!/usr/bin/env bash
# Installs the build and test dependencies that are missing (Debian packages).
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libusb-1.0-0-dev libumockdev-dev umockdev socat strace libfftw3-dev libcairo2-dev python3-cairo
          libsoapysdr-dev soapysdr-tools python3-soapysdr python3-numpy
          soapyremote-server soapysdr-module-remote dbus avahi-daemon gnuradio
          libliquid-dev rtl-433 clang libclang-rt-14-dev clang-format-14
          debhelper dpkg-dev fakeroot lintian help2man)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
