#!/bin/bash
# GQRX (Debian's gqrx-sdr, its rtl_tcp source) against norva-tcp under norva-emu, headless, at
# 2.4 MS/s: GQRX is started, its DSP switched on after PRE seconds, and left running for RUN
# seconds. Prints the blocks norva-tcp dropped before GQRX first read and after, and the share
# of the stream rate GQRX read. Run by hand; needs gqrx-sdr, xvfb, xdotool and pulseaudio
# (see the notes on GUI clients). Not part of the tests.
#
#   bash bench/tcp/gqrx_check.sh BUILD_DIR [PRE_SECONDS] [RUN_SECONDS] [PORT]
# (KEEP=1 keeps the work folder with the server's and GQRX's output.)
set -eu
build=$(realpath "$1")
pre=${2:-20}
run=${3:-30}
port=${4:-21299}
work=$(mktemp -d)
gqrx= server= xvfb=
trap 'kill $gqrx $server $xvfb 2>/dev/null || true; pulseaudio --kill 2>/dev/null || true; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

export HOME=$work XDG_RUNTIME_DIR=$work/xdg DISPLAY=:79
mkdir -p "$XDG_RUNTIME_DIR" "$HOME/.config/gqrx" && chmod 700 "$XDG_RUNTIME_DIR"
cat > "$HOME/.config/gqrx/tcp.conf" <<EOF
[General]
configversion=2
crashed=false

[input]
device="rtl_tcp=127.0.0.1:$port"
frequency=433920000
sample_rate=2400000

[receiver]
demod=0
EOF
Xvfb "$DISPLAY" -screen 0 1600x1000x24 > /dev/null 2>&1 &
xvfb=$!
pulseaudio --daemonize=yes --exit-idle-time=-1 -n --load=module-null-sink \
  --load=module-native-protocol-unix > /dev/null 2>&1

"$build/tools/emu/norva-emu" --classic 1 --signal tone:250000 -- \
  "$build/tools/tcp/norva-tcp" -p "$port" > "$work/server.log" 2>&1 &
server=$!
until grep -q "rtl_tcp clients" "$work/server.log"; do sleep 0.2; done

# The client side's received byte count, with a time stamp.
received() {
  echo "$(date +%s.%N) $(ss -tni "dport = :$port" | grep -o 'bytes_received:[0-9]*' | cut -d: -f2)"
}
gqrx -c tcp.conf > "$work/gqrx.log" 2>&1 &
gqrx=$!
timeout 120 xdotool search --sync --onlyvisible --name Gqrx > /dev/null
sleep "$pre"
# The DSP start button, the window at its default place. A busy machine may not have drawn
# the button yet: one more click if nothing is read within 15 s.
xdotool mousemove 30 61 click 1
start_bytes=$(received | cut -d' ' -f2)
for _ in $(seq 150); do
  [ "$(received | cut -d' ' -f2)" != "$start_bytes" ] && break
  sleep 0.1
done
[ "$(received | cut -d' ' -f2)" != "$start_bytes" ] || xdotool mousemove 30 61 click 1
end=$(($(date +%s) + run))
: > "$work/received"
while [ "$(date +%s)" -lt "$end" ]; do
  received >> "$work/received"
  # The last drop report so far, stamped with the time it was seen.
  echo "$(date +%s.%N) $(grep -o '[0-9]* buffers' "$work/server.log" | tail -1)" >> "$work/drops"
  sleep 0.1
done
cpu=$(ps -o pcpu= -p "$gqrx")
kill "$gqrx"
python3 - "$work" "$cpu" <<'EOF'
import sys
work, cpu = sys.argv[1], sys.argv[2]
rx = [tuple(map(float, l.split())) for l in open(work + "/received") if len(l.split()) == 2]
drops = [(float(l.split()[0]), int(l.split()[1])) for l in open(work + "/drops") if len(l.split()) == 3]
first = next((t for t, b in rx if b > rx[0][1] + 200000), None)
if first is None:
    sys.exit("GQRX read nothing: was its DSP started?")
before = max([n for t, n in drops if t <= first] or [0])
after = drops[-1][1] - before if drops else 0
t0, b0 = next((t, b) for t, b in rx if t >= first)
t1, b1 = rx[-1]
print(f"dropped before GQRX's first read: {before} blocks; after it, in {t1 - t0:.1f} s: {after} blocks")
print(f"GQRX read {(b1 - b0) / (t1 - t0) / 4.8e6:.3f} of the stream rate, using {cpu.strip()} % of a core")
EOF
