#!/usr/bin/env bash
# Demo step: libnorva_sdr opening an emulated kestrel receiver, scanning four frequencies
# while streaming, with the scan position the host saw for every buffer.
# $1: the build directory.
set -euo pipefail
build=${1:-build}
echo "== libnorva_sdr: kestrel receiver library (emulated receiver, real libusb)"
timeout 30 "$build/demo/kestrel_demo/kestrel_demo"
