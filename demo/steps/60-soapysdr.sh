#!/usr/bin/env bash
# Demo step: SoapySDR applications reach both receivers through the module (driver=norva),
# under norva-emu with one classic and one kestrel receiver: SoapySDRUtil finds them, and a
# Python script streams from each through SoapySDR and says where the tone lies.
# $1: the build directory.
set -euo pipefail
build=${1:-build}
emu="$build/tools/emu/norva-emu"
modules="$build/soapy/modules0.8"
offset=250000
if [[ ! -e $modules/libnorvaSupport.so ]]; then
  echo "== SoapySDR module: not built (SoapySDR 0.8 not found)"
  exit 0
fi
export SOAPY_SDR_PLUGIN_PATH=$modules

echo "== SoapySDR module under norva-emu (one classic and one kestrel receiver, tone at +$offset Hz)"
echo "\$ SOAPY_SDR_PLUGIN_PATH=$modules norva-emu --classic 1 --kestrel 1 -- SoapySDRUtil --find=driver=norva"
timeout 30 "$emu" --classic 1 --kestrel 1 -- SoapySDRUtil --find="driver=norva" 2>&1 |
  grep -E 'Found|=' | sed 's/^/  /'
echo "\$ norva-emu --classic 1 --kestrel 1 --signal tone:$offset -- python3 (SoapySDR: 10 MS/s at 433.92 MHz, CF32)"
timeout 60 "$emu" --classic 1 --kestrel 1 --signal "tone:$offset" -- /usr/bin/python3 - <<'PY' 2>&1 |
import numpy as np
import SoapySDR
from SoapySDR import SOAPY_SDR_CF32, SOAPY_SDR_RX

for found in SoapySDR.Device.enumerate({"driver": "norva"}):
    sdr = SoapySDR.Device({"driver": "norva", "serial": found["serial"]})
    sdr.setSampleRate(SOAPY_SDR_RX, 0, 10e6)
    sdr.setFrequency(SOAPY_SDR_RX, 0, 433.92e6); sdr.setGain(SOAPY_SDR_RX, 0, 40); gain = sdr.getGain(SOAPY_SDR_RX, 0)
    stream = sdr.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32)
    sdr.activateStream(stream)
    samples, buf = np.zeros(0, np.complex64), np.zeros(65536, np.complex64)
    while len(samples) < 262144:
        sr = sdr.readStream(stream, [buf], len(buf), timeoutUs=5000000)
        if sr.ret > 0:
            samples = np.concatenate([samples, buf[:sr.ret]])
    sdr.deactivateStream(stream)
    sdr.closeStream(stream)
    sdr.close()
    spectrum = np.abs(np.fft.fft((samples - samples.mean()) * np.hanning(len(samples))))
    peak = np.fft.fftfreq(len(samples), 1 / 10e6)[int(np.argmax(spectrum))]
    print(f"RESULT {found['label']}: {len(samples)} samples through readStream at {gain:.0f} dB gain, spectral peak at {peak:+.0f} Hz")
PY
  grep '^RESULT' | sed 's/^RESULT /  /'
