#!/usr/bin/env bash
# Demo step: libnorva opening an emulated classic receiver, tuning it and streaming from it,
# with the rate of converted samples the host received.
# $1: the build directory.
set -euo pipefail
build=${1:-build}
echo "== libnorva: classic receiver library (emulated receiver, real libusb)"
timeout 30 "$build/demo/classic_demo/classic_demo"
