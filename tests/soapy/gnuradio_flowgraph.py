"""GNU Radio as a SoapySDR client: a headless flowgraph reads a few hundred thousand samples
from each emulated receiver through the soapy source block into a vector sink, and the tone
must lie at its offset.
Usage: gnuradio_flowgraph.py TONE_HZ KIND...   (under norva-emu, SOAPY_SDR_PLUGIN_PATH set)"""
import sys

from gnuradio import blocks, gr, soapy

from soapy_client import check_tone

RATE = 10e6
FREQUENCY = 433.92e6
SAMPLES = 300000
SETTLE = 65536  # samples skipped at the start, while the flowgraph gets going


def record(kind):
    tb = gr.top_block()
    src = soapy.source(f"driver=norva,kind={kind}", "fc32", 1, "", "", [""], [""])
    src.set_sample_rate(0, RATE)
    src.set_frequency(0, FREQUENCY)
    src.set_gain(0, "LNA", 17)
    src.set_gain(0, "VGA", 20)
    head = blocks.head(gr.sizeof_gr_complex, SETTLE + SAMPLES)
    sink = blocks.vector_sink_c()
    tb.connect(src, head, sink)
    tb.run()
    return sink.data()[SETTLE:]


def main():
    tone_hz, kinds = float(sys.argv[1]), sys.argv[2:]
    for kind in kinds:
        samples = record(kind)
        if len(samples) != SAMPLES:
            raise SystemExit(f"{kind}: flowgraph delivered {len(samples)} samples")
        check_tone(samples, RATE, tone_hz, f"GNU Radio {kind}")
    print("GNU Radio flowgraph: all checks passed")


if __name__ == "__main__":
    main()
