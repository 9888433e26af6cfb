#!/usr/bin/env bash
# Demo step: the receiver tools as a user meets them, under norva-emu with one classic and
# one kestrel receiver: norva-info lists both, norva-rx records a tone from each into a file
# with its spectrum, and says where the spectral peak lies (at the tone's offset).
# $1: the build directory.
set -euo pipefail
build=${1:-build}
emu="$build/tools/emu/norva-emu"
info="$build/tools/info/norva-info"
rx="$build/tools/rx/norva-rx"
out="$build/demo"
mkdir -p "$out"
offset=250000

echo "== receiver tools under norva-emu (one classic and one kestrel receiver, tone at +$offset Hz)"
echo "\$ norva-emu --classic 1 --kestrel 1 -- norva-info"
timeout 30 "$emu" --classic 1 --kestrel 1 -- "$info" | sed 's/^/  /'
for kind in classic kestrel; do
  echo "\$ norva-emu --classic 1 --kestrel 1 --signal tone:$offset -- norva-rx -d $kind:0 -f 433.92M -s 10M -t 0.1 -F wav --spectrum $out/$kind.svg $out/$kind.wav"
  timeout 60 "$emu" --classic 1 --kestrel 1 --signal "tone:$offset" -- \
    "$rx" -d "$kind:0" -f 433.92M -s 10M -t 0.1 -F wav --spectrum "$out/$kind.svg" \
    "$out/$kind.wav" 2>&1 | sed 's/^/  /'
  echo "  recording: $out/$kind.wav ($(stat -c %s "$out/$kind.wav") bytes), picture: $out/$kind.svg"
done
