"""A host that writes CF32 samples to its standard output, as a pipeline stage does
(`... | csdr ...`): streams from each receiver, stops and starts again, and closes, writing
every sample it reads to stdout and the same bytes to the file named on its command line.
The checker compares the two: the module must not add a byte of its own (the libraries'
messages belong in SoapySDR's log), not even around a cancel or a close.

Run under norva-emu with one receiver of each kind
(norva-emu --classic 1 --kestrel 1 -- python3 THIS COPY_FILE > OUT), with
SOAPY_SDR_PLUGIN_PATH naming the module's folder."""
import sys

import numpy as np
import SoapySDR
from SoapySDR import SOAPY_SDR_CF32, SOAPY_SDR_OVERFLOW, SOAPY_SDR_RX

from soapy_client import WAIT_US

BLOCK = 65536
BLOCKS_PER_RUN = 4


def stream_run(sdr, stream, out, copy):
    assert sdr.activateStream(stream) == 0
    buf = np.zeros(BLOCK, np.complex64)
    written = 0
    while written < BLOCKS_PER_RUN * BLOCK:
        sr = sdr.readStream(stream, [buf], BLOCK, timeoutUs=WAIT_US)
        if sr.ret == SOAPY_SDR_OVERFLOW:
            continue
        if sr.ret <= 0:
            raise SystemExit(f"readStream returned {sr.ret}")
        data = buf[:sr.ret].tobytes()
        out.write(data)
        copy.write(data)
        written += sr.ret
    out.flush()
    assert sdr.deactivateStream(stream) == 0  # the library's cancel


def main():
    out = sys.stdout.buffer
    with open(sys.argv[1], "wb") as copy:
        for found in SoapySDR.Device.enumerate({"driver": "norva"}):
            sdr = SoapySDR.Device({"driver": "norva", "serial": found["serial"]})
            sdr.setSampleRate(SOAPY_SDR_RX, 0, 10e6)
            stream = sdr.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32)
            for _ in range(2):  # stop and start again
                stream_run(sdr, stream, out, copy)
            sdr.closeStream(stream)
            sdr.close()
            out.flush()
            print(f"{found['kind']}: {2 * BLOCKS_PER_RUN * BLOCK} samples written", file=sys.stderr)


if __name__ == "__main__":
    main()
