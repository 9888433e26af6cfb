#!/usr/bin/env bash
# Demo step: one emulated receiver shared by two rtl_tcp clients. norva-emu puts two carriers
# in the band (433.92 MHz + 300 kHz and 434.9 MHz - 100 kHz); norva-tcp serves them; the first
# client steers the receiver to 433.92 MHz at 1.024 MS/s, the second takes a channel at
# 434.9 MHz and 250 kS/s. Each finds its own carrier at its own offset.
# $1: the build directory.
set -euo pipefail
build=${1:-build}
emu="$build/tools/emu/norva-emu"
tcp="$build/tools/tcp/norva-tcp"
log=$(mktemp)
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -f "$log"' EXIT

echo "== norva-tcp sharing one receiver with two clients (carriers at 434.22 MHz and 434.8 MHz)"
echo "\$ norva-emu --signal tones:434.22M@-24,434.8M@-24 -- norva-tcp -p 0 -f 433.92M"
"$emu" --signal tones:434.22M@-24,434.8M@-24 -- "$tcp" -p 0 -f 433.92M 2>"$log" &
server=$!
for _ in $(seq 100); do grep -q " to rtl_tcp clients" "$log" && break; sleep 0.1; done
port=$(sed -n 's/.* port \([0-9]*\) to rtl_tcp clients/\1/p' "$log")
python3 - "$port" <<'PY'
import cmath, math, socket, struct, sys

port = int(sys.argv[1])

def client(hz, rate):
    s = socket.create_connection(("127.0.0.1", port))
    greeting = s.recv(12, socket.MSG_WAITALL)
    s.sendall(struct.pack(">BI", 2, rate) + struct.pack(">BI", 1, hz))
    return s

def strongest(s, rate):
    # Skip what was made before the settings took effect, then look at 4096 samples.
    for _ in range(4):
        s.recv(rate // 5 * 2, socket.MSG_WAITALL)
    raw = s.recv(8192, socket.MSG_WAITALL)
    x = [complex(raw[2 * k] - 127.5, raw[2 * k + 1] - 127.5) for k in range(len(raw) // 2)]
    # A full DFT of 512 samples: the carrier's nearest bin is the strongest.
    n = 512
    best = (0.0, 0.0)
    for b in range(-n // 2, n // 2):
        f = b * rate / n
        acc = sum(v * cmath.exp(-2j * math.pi * f * k / rate) for k, v in enumerate(x[:n]))
        best = max(best, (abs(acc), f))
    return best[1]

a = client(433920000, 1024000)   # first: steers the receiver
b = client(434900000, 250000)    # second: a channel in the receiver's band
for name, s, hz, rate, tone in (("first ", a, 433920000, 1024000, 434220000),
                                ("second", b, 434900000, 250000, 434800000)):
    peak = strongest(s, rate)
    print(f"  {name} client at {hz / 1e6:.2f} MHz, {rate} S/s: strongest at {peak / 1e3:+.0f} kHz "
          f"(its carrier at {(tone - hz) / 1e3:+.0f} kHz, bins of {rate / 512 / 1e3:.1f} kHz)")
a.close()
b.close()
PY
sleep 0.5
echo "  norva-tcp said:"
grep -E "connected|channel at|frequency|sample rate" "$log" | sed 's/^/    /'
