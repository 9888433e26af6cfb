// What both conversion benchmarks share: the serial bound, the timing loop and the test
// signal.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "sample_conversion.h"

namespace conversion_bench {

// The serial bound: per complex sample, mask both words, make them floats and advance the two
// estimates; nothing else. Each estimate depends on the previous one, so no conversion can be
// faster than this chain.
__attribute__((noinline)) inline void bare_recurrence(const uint16_t* words, uint64_t samples,
                                                      float* dc) {
  float dc0 = dc[0];
  float dc1 = dc[1];
  for (uint64_t i = 0; i < samples; ++i) {
    const float x0 = static_cast<float>(words[2 * i] & 0x3FFF);
    const float x1 = static_cast<float>(words[2 * i + 1] & 0x3FFF);
    dc0 = dc0 + norva::common::kDcFactor * (x0 - dc0);
    dc1 = dc1 + norva::common::kDcFactor * (x1 - dc1);
  }
  dc[0] = dc0;
  dc[1] = dc1;
}

// Complex samples per second of `run`, which converts `samples` per call: the best of seven
// rounds after a warm-up.
template <class F>
double samples_per_second(uint64_t samples, F&& run) {
  using clock = std::chrono::steady_clock;
  for (int i = 0; i < 5; ++i) run();  // warm caches and clocks
  const int reps = static_cast<int>(std::max<uint64_t>(20, (uint64_t{20} << 18) / samples));
  double best = 1e30;
  for (int round = 0; round < 7; ++round) {
    const auto t0 = clock::now();
    for (int i = 0; i < reps; ++i) run();
    const double s = std::chrono::duration<double>(clock::now() - t0).count() / reps;
    best = std::min(best, s);
  }
  return static_cast<double>(samples) / best;
}

// A tone on both lanes (the odd lane weaker) with a little noise, 14-bit words.
inline void fill_signal(std::vector<uint16_t>& words) {
  uint32_t noise = 1;
  for (size_t i = 0; i < words.size(); ++i) {
    noise = noise * 1664525u + 1013904223u;
    const double phase = 0.013 * static_cast<double>(i / 2);
    const double amp = i % 2 == 0 ? 3000.0 : 2700.0;
    const double v = 8192.0 + amp * std::sin(phase + (i % 2 == 0 ? 0.0 : 1.5707963)) +
                     static_cast<double>(noise >> 24) - 128.0;
    words[i] = static_cast<uint16_t>(std::clamp(v, 0.0, 16383.0));
  }
}

// The section of the kestrel library: norva_sdr_convert_all on its default buffers.
void kestrel_section();

}  // namespace conversion_bench
