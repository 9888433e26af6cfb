"""A SoapyRemote client: lists what the server on loopback offers, opens each norva receiver
through driver=remote, streams CF32 and finds the emulated tone.
Usage: remote_client.py PORT TONE_HZ KIND...   (streams from the KINDs named)"""
import sys

import SoapySDR
from SoapySDR import SOAPY_SDR_CF32, SOAPY_SDR_RX

from soapy_client import check_tone, read_samples

RATE = 10e6
FREQUENCY = 433.92e6
SAMPLES = 262144


def main():
    port, tone_hz, stream_kinds = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3:]
    remote = f"tcp://127.0.0.1:{port}"
    offered = SoapySDR.Device.enumerate({"driver": "remote", "remote": remote})
    kinds = sorted(r["kind"] for r in offered if "kind" in r.keys())
    if kinds != ["classic", "kestrel"]:
        raise SystemExit(f"server offers {[dict(r) for r in offered]}")
    for kind in stream_kinds:
        # Samples over TCP: a loaded machine may drop UDP datagrams even on loopback.
        sdr = SoapySDR.Device({"driver": "remote", "remote": remote, "remote:driver": "norva", "kind": kind,
                               "remote:prot": "tcp"})
        sdr.setSampleRate(SOAPY_SDR_RX, 0, RATE)
        sdr.setFrequency(SOAPY_SDR_RX, 0, FREQUENCY)
        sdr.setGain(SOAPY_SDR_RX, 0, 20)
        stream = sdr.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32)
        assert sdr.activateStream(stream) == 0
        samples = read_samples(sdr, stream, SOAPY_SDR_CF32, SAMPLES)
        assert sdr.deactivateStream(stream) == 0
        sdr.closeStream(stream)
        sdr.close()
        check_tone(samples, RATE, tone_hz, f"remote {kind}")
    print("SoapyRemote client: all checks passed")


if __name__ == "__main__":
    main()
