#!/usr/bin/env bash
# Demo step: dialwatch decoding a generated DTMF sequence and a steady tone.
# $1: the build directory.
set -euo pipefail
build=${1:-build}
feed="$build/demo/dialwatch_demo/dialwatch_demo_feed"
dialwatch="$build/decoder/dialwatch"

echo "== dialwatch: DTMF and tone decoder"
echo "input: start (48000 S/s, 145.5 MHz FM), keys 0815# (100 ms each, 100 ms apart),"
echo "       1.2 s silence, squelch open, 1 s of 1000 Hz, end of input"
echo "JSON lines dialwatch wrote:"
timeout 10 "$feed" | timeout 10 "$dialwatch" | sed 's/^/  /'
