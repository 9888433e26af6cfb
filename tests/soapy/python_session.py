"""A SoapySDR session in Python against both emulated receivers, as an application would run
it: discover, open by serial, set frequency, rate and gains, stream CF32 and CS16 and find the
emulated tone at its offset, deactivate and close; provoke an overflow by not reading; and at
the end lose the receivers mid-stream (norva-emu unplugs them on SIGUSR1): the streams report
the loss and the application still deactivates and closes.

Run under norva-emu with one receiver of each kind and a tone
(norva-emu --classic 1 --kestrel 1 --signal tone:OFFSET -- python3 THIS OFFSET KIND...), with
SOAPY_SDR_PLUGIN_PATH naming the module's folder; the session streams from the KINDs named."""
import os
import signal
import sys

import numpy as np
import SoapySDR
from SoapySDR import SOAPY_SDR_CF32, SOAPY_SDR_CS16, SOAPY_SDR_OVERFLOW, SOAPY_SDR_RX, SOAPY_SDR_STREAM_ERROR

from soapy_client import WAIT_US, check_tone, read_samples

RATE = 10e6  # in both receivers' rate lists
FREQUENCY = 433.92e6
SAMPLES = 262144


def stream_and_find_tone(sdr, kind, fmt, tone_hz):
    stream = sdr.setupStream(SOAPY_SDR_RX, fmt)
    assert sdr.activateStream(stream) == 0
    samples = read_samples(sdr, stream, fmt, SAMPLES)
    assert sdr.deactivateStream(stream) == 0
    sdr.closeStream(stream)
    check_tone(samples, RATE, tone_hz, f"{kind} {fmt}")


def overflow_when_not_reading(sdr, kind):
    """With a two-buffer ring and nobody reading, the ring must drop: readStreamStatus tells at
    once, and readStream reports the overflow exactly once, after the buffers held before it."""
    stream = sdr.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, [0], {"ring_buffers": "2", "buffer_length": "65536"})
    assert sdr.activateStream(stream) == 0
    status = sdr.readStreamStatus(stream, timeoutUs=WAIT_US)
    if status.ret != SOAPY_SDR_OVERFLOW:
        raise SystemExit(f"{kind}: no drop reported ({status.ret})")
    buf = np.zeros(65536, np.complex64)
    data_before = 0
    while True:
        sr = sdr.readStream(stream, [buf], len(buf), timeoutUs=WAIT_US)
        if sr.ret == SOAPY_SDR_OVERFLOW:
            break
        if sr.ret <= 0:
            raise SystemExit(f"{kind}: readStream returned {sr.ret} before the overflow")
        data_before += sr.ret
    sr = sdr.readStream(stream, [buf], len(buf), timeoutUs=WAIT_US)
    if sr.ret <= 0:
        raise SystemExit(f"{kind}: no data after the overflow ({sr.ret})")
    print(f"{kind}: overflow reported after {data_before} samples held in the ring, data follows")
    assert sdr.deactivateStream(stream) == 0
    sdr.closeStream(stream)


def loss_mid_stream(serials):
    """Streams from every receiver, has norva-emu (the parent process) unplug them all, and
    expects each stream to end with SOAPY_SDR_STREAM_ERROR after what it still held."""
    open_streams = []
    for kind, serial in serials.items():
        sdr = SoapySDR.Device({"driver": "norva", "serial": serial})
        stream = sdr.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32)
        assert sdr.activateStream(stream) == 0
        read_samples(sdr, stream, SOAPY_SDR_CF32, 65536)  # streaming for sure
        open_streams.append((kind, sdr, stream))
    os.kill(os.getppid(), signal.SIGUSR1)
    buf = np.zeros(65536, np.complex64)
    for kind, sdr, stream in open_streams:
        while True:
            sr = sdr.readStream(stream, [buf], len(buf), timeoutUs=WAIT_US)
            if sr.ret == SOAPY_SDR_STREAM_ERROR:
                break
            if sr.ret < 0 and sr.ret != SOAPY_SDR_OVERFLOW:
                raise SystemExit(f"{kind}: readStream returned {sr.ret} after the loss")
        assert sdr.deactivateStream(stream) == 0
        sdr.closeStream(stream)
        sdr.close()
        print(f"{kind}: loss reported by the stream, deactivated and closed")


def main():
    tone_hz, kinds = float(sys.argv[1]), sys.argv[2:]
    found = {r["kind"]: r for r in SoapySDR.Device.enumerate({"driver": "norva"})}
    if sorted(found) != ["classic", "kestrel"]:
        raise SystemExit(f"expected one receiver of each kind, found {sorted(found)}")
    for kind in kinds:
        serial = found[kind]["serial"]
        if found[kind]["label"] != f"Norva {kind} {serial}":
            raise SystemExit(f"unexpected label {found[kind]['label']}")
        sdr = SoapySDR.Device({"driver": "norva", "serial": serial})
        assert sdr.getHardwareKey() == kind
        sdr.setSampleRate(SOAPY_SDR_RX, 0, RATE)
        sdr.setFrequency(SOAPY_SDR_RX, 0, FREQUENCY)
        sdr.setGain(SOAPY_SDR_RX, 0, "LNA", 17)
        sdr.setGain(SOAPY_SDR_RX, 0, "VGA", 24)
        assert sdr.getSampleRate(SOAPY_SDR_RX, 0) == RATE
        assert abs(sdr.getFrequency(SOAPY_SDR_RX, 0) - FREQUENCY) < 10
        assert sdr.getGain(SOAPY_SDR_RX, 0) == 41, sdr.getGain(SOAPY_SDR_RX, 0)  # dB
        for fmt in (SOAPY_SDR_CF32, SOAPY_SDR_CS16):
            stream_and_find_tone(sdr, kind, fmt, tone_hz)
        overflow_when_not_reading(sdr, kind)
        sdr.close()
        del sdr
    loss_mid_stream({kind: found[kind]["serial"] for kind in kinds})
    print("python session: all checks passed")


if __name__ == "__main__":
    main()
