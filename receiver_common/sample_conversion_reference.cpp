// The plain evaluation of conversion and calibration: one sample at a time, one operation
// at a time, exactly in the documented order. Kept as the yardstick for the fast kernels.
#include "sample_conversion.h"

#include <cstdlib>

namespace norva::common::reference {
namespace {

// Returns the unsigned little-endian word at index, built from bytes 2 * index and 2 * index + 1.
uint16_t word_at(const unsigned char* p, uint64_t index) {
  return static_cast<uint16_t>(p[2 * index] | (p[2 * index + 1] << 8));
}

}  // namespace

void calibrate(ConversionState& state, const void* raw, uint64_t bytes, float smoothing) {
  const auto* p = static_cast<const unsigned char*>(raw);
  int64_t d0 = 0;
  int64_t d1 = 0;
  // With fewer than 16 bytes, both deviations stay 0, which still pulls the averages toward zero.
  if (bytes >= 16) {
    const uint64_t blocks = bytes / 16;
    const uint64_t words_per_lane = bytes / 4;
    int64_t s0 = 0;
    int64_t s1 = 0;
    for (uint64_t i = 0; i < blocks * 4; ++i) {
      s0 += static_cast<int16_t>(word_at(p, 2 * i));
      s1 += static_cast<int16_t>(word_at(p, 2 * i + 1));
    }
    // The mean divides the sum's unsigned 64-bit pattern, and m0 keeps only its low 16 bits as a
    // signed value: s0 = 400 with 4 words per lane gives mean0 = m0 = 100.
    const uint64_t mean0 = static_cast<uint64_t>(s0) / words_per_lane;
    const uint64_t mean1 = static_cast<uint64_t>(s1) / words_per_lane;
    const int32_t m0 = static_cast<int16_t>(static_cast<uint16_t>(mean0 & 0xFFFF));
    const int32_t m1 = static_cast<int16_t>(static_cast<uint16_t>(mean1 & 0xFFFF));
    uint64_t acc0 = mean0;
    uint64_t acc1 = mean1;
    for (uint64_t i = 0; i < blocks * 4; ++i) {
      const int32_t e = static_cast<int16_t>(word_at(p, 2 * i));
      const int32_t o = static_cast<int16_t>(word_at(p, 2 * i + 1));
      acc0 += static_cast<uint64_t>(std::abs(e - m0));
      acc1 += static_cast<uint64_t>(std::abs(o - m1));
    }
    d0 = static_cast<int64_t>(acc0);
    d1 = static_cast<int64_t>(acc1);
  }

  // Moving average with three separately rounded steps: smoothing 0.5, avg 0 and d 100 give 50.
  float* avg = state.amplitude_average;
  const float f0 = static_cast<float>(d0);
  const float f1 = static_cast<float>(d1);
  const float diff0 = f0 - avg[0];
  const float step0 = smoothing * diff0;
  avg[0] = avg[0] + step0;
  const float diff1 = f1 - avg[1];
  const float step1 = smoothing * diff1;
  avg[1] = avg[1] + step1;

  // lane_scale[1] follows the amplitude ratio only when both averages are positive, direct
  // sampling is off and the ratio lies strictly inside the bounds. Otherwise it keeps its previous
  // value.
  if (avg[0] > 0.0f && avg[1] > 0.0f && state.direct_sampling == 0) {
    const float ratio = avg[0] / avg[1];
    if (ratio > kRatioLow && ratio < kRatioHigh) {
      state.lane_scale[1] = ratio * state.lane_scale[0];
    }
  }
}

void convert(ConversionState& state, const void* raw, uint64_t bytes, float* out, float smoothing) {
  const auto* p = static_cast<const unsigned char*>(raw);
  float scale0 = kFullScale;
  float scale1 = kFullScale;
  bool straight = false;
  // In direct sampling there is no calibration, both scales are kFullScale, and straight stays
  // false, so lane 0 takes the odd word.
  if (state.direct_sampling == 0) {
    // Calibrates on the first bytes / 16 bytes only: 16384 bytes give 1024 bytes, that is 64
    // blocks.
    reference::calibrate(state, raw, bytes / 16, smoothing);
    scale0 = state.lane_scale[0];
    scale1 = state.lane_scale[1];
    straight = state.iq_order == 1;
  }

  float dc0 = state.dc_estimate[0];
  float dc1 = state.dc_estimate[1];
  // Only whole blocks are converted: 40 bytes give 8 samples and 16 floats, and the last 8 bytes
  // are ignored.
  const uint64_t samples = bytes / 16 * 4;
  for (uint64_t i = 0; i < samples; ++i) {
    const uint16_t even = word_at(p, 2 * i) & 0x3FFF;
    const uint16_t odd = word_at(p, 2 * i + 1) & 0x3FFF;
    const float x0 = static_cast<float>(straight ? even : odd);
    const float x1 = static_cast<float>(straight ? odd : even);
    const float diff0 = x0 - dc0;
    const float step0 = kDcFactor * diff0;
    dc0 = dc0 + step0;
    const float diff1 = x1 - dc1;
    const float step1 = kDcFactor * diff1;
    dc1 = dc1 + step1;
    // Centring uses the estimate already updated with this sample.
    const float centred0 = x0 - dc0;
    const float centred1 = x1 - dc1;
    out[2 * i] = scale0 * centred0;
    out[2 * i + 1] = scale1 * centred1;
  }
  state.dc_estimate[0] = dc0;
  state.dc_estimate[1] = dc1;
}

}  // namespace norva::common::reference
