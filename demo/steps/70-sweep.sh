#!/usr/bin/env bash
# Demo step: norva-sweep surveys 400 to 1100 MHz on the emulated kestrel receiver, whose
# antenna gets three tones (433.92 MHz at -30 dBFS, 868.3 MHz at -40, 1090 MHz at -35); the
# firmware hops through the scan list on its own. Prints the three strongest peaks of the
# CSV (at least 5 MHz apart) and where the heat map is.
# $1: the build directory.
set -euo pipefail
build=${1:-build}
emu="$build/tools/emu/norva-emu"
sweep="$build/tools/sweep/norva-sweep"
out="$build/demo"
mkdir -p "$out"
scene="tones:433.92M@-30,868.3M@-40,1090M@-35"

echo "== norva-sweep on the emulated kestrel receiver ($scene)"
echo "\$ norva-emu --kestrel 1 --signal $scene -- norva-sweep -f 400M:1100M -N 5 --png $out/sweep.png $out/sweep.csv"
timeout 60 "$emu" --kestrel 1 --signal "$scene" -- \
  "$sweep" -f 400M:1100M -N 5 --png "$out/sweep.png" "$out/sweep.csv" 2>&1 | sed 's/^/  /'
echo "  peaks found (last sweep):"
# Each CSV line: date, time, Hz low, Hz high, Hz step, samples, then dBFS per bin from Hz low.
tail -n "$(($(wc -l <"$out/sweep.csv") / 5))" "$out/sweep.csv" |
  awk -F', ' '{ for (i = 7; i <= NF; i++) printf "%.0f %s\n", $3 + (i - 7) * $5, $i }' |
  sort -k2 -g -r |
  awk 'n < 3 { for (j = 0; j < n; j++) if ($1 - f[j] < 5e6 && f[j] - $1 < 5e6) next;
               f[n++] = $1; printf "    %.3f MHz at %s dBFS\n", $1 / 1e6, $2 }'
echo "  CSV: $out/sweep.csv ($(wc -l <"$out/sweep.csv") lines), heat map: $out/sweep.png"
