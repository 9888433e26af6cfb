// Throughput of norva_sdr_convert_all on the kestrel's default 262144-byte buffers (65536
// complex samples), with the halves in order and exchanged, beside the serial bound on the
// same buffer. The kestrel conversion feeds the calibration twice per buffer (once for the
// whole buffer, once per stretch it converts); the goal is still the bound itself.
//
// The record is a real libnorva_sdr record, filled as open leaves it; the calls go through
// the shared library's exported entry point, as a host's would.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench_support.h"
#include "kestrel/device_record.h"
#include "norva_sdr.h"
#include "sample_conversion.h"

namespace conversion_bench {

namespace {

constexpr uint64_t kBufferBytes = 262144;
constexpr uint64_t kSamples = kBufferBytes / 4;
constexpr uint16_t kStraightOrder = 0x8000;
constexpr uint16_t kExchangedHalves = 0x4000;

void open_state(norva_sdr_dev& dev) {
  dev.dc_estimate[0] = dev.dc_estimate[1] = 8192.0f;
  dev.amplitude_average[0] = dev.amplitude_average[1] = 0.0f;
  dev.lane_scale[0] = dev.lane_scale[1] = norva::common::kFullScale;
}

// The plain evaluation: the whole-buffer steps over the reference kernels (no exchange).
void plain_convert_all(norva_sdr_dev& dev, const uint16_t* words, float* out) {
  norva::common::ConversionState s = norva::common::conversion_state_of(dev);
  s.iq_order = 1;
  const float factor = norva::common::kKestrelCalibrationFactor;
  norva::common::reference::calibrate(s, words, kBufferBytes / 16, factor);
  norva::common::reference::convert(s, words, kBufferBytes, out, factor);
}

}  // namespace

void kestrel_section() {
  std::vector<uint16_t> in_order(kBufferBytes / 2);
  fill_signal(in_order);
  in_order[0] |= kStraightOrder;
  in_order[1] |= kStraightOrder;
  std::vector<uint16_t> exchanged = in_order;
  exchanged[0] |= kExchangedHalves;
  exchanged[1] |= kExchangedHalves;
  std::vector<float> out(kSamples * 2);

  auto* dev = new norva_sdr_dev{};
  open_state(*dev);
  auto* plain_dev = new norva_sdr_dev{};
  open_state(*plain_dev);
  float dc[2] = {8192.0f, 8192.0f};

  const double bare =
      samples_per_second(kSamples, [&] { bare_recurrence(in_order.data(), kSamples, dc); });
  const double straight = samples_per_second(
      kSamples, [&] { norva_sdr_convert_all(dev, in_order.data(), kBufferBytes, out.data()); });
  const double swapped_halves = samples_per_second(
      kSamples, [&] { norva_sdr_convert_all(dev, exchanged.data(), kBufferBytes, out.data()); });
  const double plain = samples_per_second(
      kSamples, [&] { plain_convert_all(*plain_dev, in_order.data(), out.data()); });

  std::printf("kestrel conversion of 262144-byte buffers (65536 complex samples), single thread\n");
  std::printf("  %-44s %10s %12s\n", "", "MS/s", "x bound");
  auto row = [&](const char* name, double rate) {
    std::printf("  %-44s %10.1f %12.2f\n", name, rate / 1e6, rate / bare);
  };
  row("bare DC-estimate recurrence loop (bound)", bare);
  row("norva_sdr_convert_all, halves in order", straight);
  row("norva_sdr_convert_all, exchanged halves", swapped_halves);
  row("plain reference kernels, halves in order", plain);
  const bool met = straight >= bare && swapped_halves >= bare;
  std::printf("goal: norva_sdr_convert_all >= 1.0 x the bound, both cases: %s\n",
              met ? "met" : "NOT met");
  std::printf("(checksum %.3f %.3f)\n", static_cast<double>(dc[0] + out[12345]),
              static_cast<double>(dev->dc_estimate[0]));
  delete dev;
  delete plain_dev;
}

}  // namespace conversion_bench
