#!/usr/bin/env bash
# A host writing CF32 samples to its standard output under norva-emu (stdout_samples.py):
# its output must be exactly the sample bytes it wrote, with no library text in between.
# $1: norva-emu; SOAPY_SDR_PLUGIN_PATH names the module's folder.
set -euo pipefail
emu=$1
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

"$emu" --classic 1 --kestrel 1 -- /usr/bin/python3 "$here/stdout_samples.py" "$out/copy" \
  >"$out/stdout" 2>"$out/stderr" || { cat "$out/stderr"; exit 1; }
size=$(stat -c %s "$out/copy")
if [[ $size -eq 0 ]] || ! cmp -s "$out/stdout" "$out/copy"; then
  echo "standard output ($(stat -c %s "$out/stdout") bytes) is not the $size sample bytes written"
  cmp "$out/stdout" "$out/copy" || true
  # The libraries' texts that came in between the samples.
  grep -a -o 'NORVA_[A-Z_]*\|norva[a-z0-9_]*() err -\?[0-9]*' "$out/stdout" | sort | uniq -c || true
  exit 1
fi
echo "standard output holds exactly the $size sample bytes written"
