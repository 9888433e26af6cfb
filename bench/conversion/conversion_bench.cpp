// Throughput of norva_rx_convert_samples on 1 MiB buffers (262144 complex samples, the
// default transfer), printed beside the serial bound of the same machine: a bare loop that
// only runs the DC-estimate recurrence over the same buffer (each estimate depends on the
// previous one, so no conversion can be faster than this chain), and beside the receiver's
// highest rate, 80 MS/s. Also shows each kernel built for this processor on its own (the
// portable one beside the vector one the library picks, which tells an ARM user what the
// NEON kernel saves) and the plain reference kernel for comparison.
//
// The record is a real libnorva record, filled as open leaves it; the call goes through the
// shared library's exported entry point, as a host's would.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "device_record.h"
#include "norva.h"
#include "sample_conversion.h"

namespace {

constexpr uint64_t kBufferBytes = 1u << 20;
constexpr uint64_t kSamples = kBufferBytes / 4;
constexpr double kReceiverRate = 80e6;

using conversion_bench::bare_recurrence;
using conversion_bench::fill_signal;

template <class F>
double samples_per_second(F&& run) {
  return conversion_bench::samples_per_second(kSamples, run);
}

void open_state(norva_dev& dev) {
  dev.dc_estimate[0] = dev.dc_estimate[1] = 8192.0f;
  dev.amplitude_average[0] = dev.amplitude_average[1] = 0.0f;
  dev.lane_scale[0] = dev.lane_scale[1] = norva::common::kFullScale;
  dev.iq_order = 1;
}

}  // namespace

int main() {
  std::vector<uint16_t> words(kBufferBytes / 2);
  fill_signal(words);
  std::vector<float> out(kSamples * 2);

  auto* dev = new norva_dev{};
  open_state(*dev);
  float dc[2] = {8192.0f, 8192.0f};
  norva_dev ref_dev{};
  open_state(ref_dev);

  const double bare = samples_per_second([&] { bare_recurrence(words.data(), kSamples, dc); });
  const double fast = samples_per_second(
      [&] { norva_rx_convert_samples(dev, words.data(), kBufferBytes, out.data()); });
  const double plain = samples_per_second([&] {
    norva::common::ConversionState s = norva::common::conversion_state_of(ref_dev);
    norva::common::reference::convert(s, words.data(), kBufferBytes, out.data(),
                                      norva::common::kClassicCalibrationFactor);
  });

  std::printf("conversion of 1 MiB buffers (262144 complex samples), single thread\n");
  std::printf("  %-44s %10s %12s %12s\n", "", "MS/s", "of bound", "x 80 MS/s");
  auto row = [&](const char* name, double rate) {
    std::printf("  %-44s %10.1f %11.1f%% %12.2f\n", name, rate / 1e6, 100.0 * rate / bare,
                rate / kReceiverRate);
  };
  row("bare DC-estimate recurrence loop (bound)", bare);
  row("norva_rx_convert_samples", fast);
  for (const norva::common::ConversionKernel& kernel : norva::common::conversion_kernels()) {
    norva_dev kernel_dev{};
    open_state(kernel_dev);
    const double rate = samples_per_second([&] {
      norva::common::ConversionState s = norva::common::conversion_state_of(kernel_dev);
      kernel.convert(s, words.data(), kBufferBytes, out.data(),
                     norva::common::kClassicCalibrationFactor);
    });
    char name[64];
    std::snprintf(name, sizeof name, "%s kernel alone", kernel.name);
    row(name, rate);
  }
  row("plain reference kernel", plain);
  row("receiver's highest rate", kReceiverRate);
  std::printf("goal: norva_rx_convert_samples >= 90%% of the bound: %s\n",
              fast >= 0.9 * bare ? "met" : "NOT met");
  // Keep the results observable.
  std::printf("(checksum %.3f %.3f)\n", static_cast<double>(dc[0] + out[12345]),
              static_cast<double>(dev->dc_estimate[0]));
  delete dev;

  std::printf("\n");
  conversion_bench::kestrel_section();
  return 0;
}
