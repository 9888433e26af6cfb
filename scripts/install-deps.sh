#!/usr/bin/env bash
# Installs the build and test dependencies that are missing (Debian packages).
# soapysdr0.8-module-all (SoapySDR's usual modules, which soapysdr-tools recommends) is there
# so the SoapySDR checks run with every module loaded, as on a user's machine.
# With --arm64, also the cross toolchain, qemu's user-mode emulation and the :arm64 libraries
# of the arm64 stage (scripts/arm64.sh); the arm64 architecture is added to dpkg first.
set -euo pipefail
arm64=0
for arg in "$@"; do
  case $arg in
    --arm64) arm64=1 ;;
    *) echo "usage: $0 [--arm64]" >&2; exit 2 ;;
  esac
done
packages=(cmake ninja-build ccache g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libusb-1.0-0-dev libumockdev-dev umockdev socat strace libfftw3-dev libcairo2-dev python3-cairo
          libsoapysdr-dev soapysdr-tools python3-soapysdr python3-numpy
          soapysdr0.8-module-all
          soapyremote-server soapysdr-module-remote dbus avahi-daemon gnuradio
          libliquid-dev rtl-433 clang libclang-rt-14-dev clang-format-14
          debhelper dpkg-dev fakeroot lintian man-db)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if ((arm64)); then
  # The libraries the arm64 stage and the arm64 packages build and link against, and the C++
  # runtime the tests load under qemu-user. umockdev's and SoapySDR's -dev packages cannot be
  # installed for two architectures at once (libumockdev-dev:arm64 would remove the amd64 one,
  # libsoapysdr-dev:arm64 collides with it on a shared file), so the arm64 build leaves out the
  # emulated receivers and the SoapySDR module.
  packages+=(crossbuild-essential-arm64 qemu-user libstdc++6:arm64 libusb-1.0-0-dev:arm64
             libgtest-dev:arm64 libgmock-dev:arm64 libfftw3-dev:arm64 libliquid-dev:arm64
             libcairo2-dev:arm64)
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    $sudo dpkg --add-architecture arm64
  fi
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
