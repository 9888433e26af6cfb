"""What the SoapySDR client checks share: reading a contiguous block of samples and finding the
emulated tone in it."""
import numpy as np
from SoapySDR import SOAPY_SDR_CF32, SOAPY_SDR_OVERFLOW

WAIT_US = 5_000_000  # bounds each read; a passing run never waits this long


def read_samples(sdr, stream, fmt, count):
    """Reads `count` samples as complex values (CF32 or CS16 streams), starting over after an
    overflow so the block is contiguous."""
    per = 1 if fmt == SOAPY_SDR_CF32 else 2
    dtype = np.complex64 if fmt == SOAPY_SDR_CF32 else np.int16
    out, chunk = np.zeros(per * count, dtype), np.zeros(per * count, dtype)
    have = 0
    while have < count:
        sr = sdr.readStream(stream, [chunk], count - have, timeoutUs=WAIT_US)
        if sr.ret == SOAPY_SDR_OVERFLOW:
            have = 0
            continue
        if sr.ret <= 0:
            raise SystemExit(f"readStream returned {sr.ret}")
        out[per * have:per * (have + sr.ret)] = chunk[:per * sr.ret]
        have += sr.ret
    return out if fmt == SOAPY_SDR_CF32 else cs16_to_complex(out)


def peak_offset_hz(samples, rate):
    """Frequency of the strongest component relative to the tuned frequency, in Hz, and its
    power over the median bin (a measure of how clearly it stands out)."""
    x = np.asarray(samples, dtype=np.complex128)
    x = x - x.mean()
    spectrum = np.abs(np.fft.fft(x * np.hanning(len(x)))) ** 2
    k = int(np.argmax(spectrum))
    freq = float(np.fft.fftfreq(len(x), 1.0 / rate)[k])
    return freq, float(spectrum[k] / max(np.median(spectrum), 1e-30))


def check_tone(samples, rate, expected_hz, what):
    """Fails (SystemExit) unless the peak lies within two bins of the expected offset."""
    freq, ratio = peak_offset_hz(samples, rate)
    tolerance = 2.0 * rate / len(samples)
    print(f"{what}: peak at {freq:+.0f} Hz (expected {expected_hz:+.0f} Hz), {10 * np.log10(ratio):.0f} dB over the median")
    if abs(freq - expected_hz) > tolerance or ratio < 100:
        raise SystemExit(f"{what}: tone not found at {expected_hz:+.0f} Hz")


def cs16_to_complex(raw):
    """Interleaved int16 I/Q as complex values."""
    pairs = np.asarray(raw, dtype=np.float64).reshape(-1, 2)
    return pairs[:, 0] + 1j * pairs[:, 1]
