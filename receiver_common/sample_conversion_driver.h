// The part of calibration and conversion every kernel shares: the smoothing of the deviation
// sums into the averages, the lane 1 scale, and the order of calibrating and converting. A
// kernel supplies only its two block loops (BlockLoops makes the class of them):
//   deviation_sums(p, blocks, lane_words, d0, d1)
//   convert_blocks(p, blocks, straight, scale0, scale1, dc_io, out)
#pragma once

#include "sample_conversion.h"

namespace norva::common::driver {

// Each lane's mean: the unsigned division of its sum's bit pattern by the words per lane, and
// that mean's low 16 bits read as a signed word, which the deviations are taken from.
struct LaneMeans {
  uint64_t mean0, mean1;
  int32_t m0, m1;
};

inline LaneMeans lane_means(int64_t s0, int64_t s1, uint64_t lane_words) {
  const uint64_t mean0 = static_cast<uint64_t>(s0) / lane_words;
  const uint64_t mean1 = static_cast<uint64_t>(s1) / lane_words;
  return LaneMeans{mean0, mean1, static_cast<int16_t>(static_cast<uint16_t>(mean0 & 0xFFFF)),
                   static_cast<int16_t>(static_cast<uint16_t>(mean1 & 0xFFFF))};
}

// A kernel's two block loops, given as functions, in the form calibrate and convert take.
template <auto DeviationSums, auto ConvertBlocks>
struct BlockLoops {
  static void deviation_sums(const unsigned char* p, uint64_t blocks, uint64_t lane_words,
                             int64_t& d0, int64_t& d1) {
    DeviationSums(p, blocks, lane_words, d0, d1);
  }
  static void convert_blocks(const unsigned char* p, uint64_t blocks, bool straight, float scale0,
                             float scale1, float* dc_io, float* out) {
    ConvertBlocks(p, blocks, straight, scale0, scale1, dc_io, out);
  }
};

// Smooths the two deviation sums into the averages and derives the lane 1 scale, exactly as
// the reference does.
inline void apply_calibration(ConversionState& state, int64_t d0, int64_t d1, float smoothing) {
  float* avg = state.amplitude_average;
  const float f0 = static_cast<float>(d0);
  const float f1 = static_cast<float>(d1);
  avg[0] = avg[0] + smoothing * (f0 - avg[0]);
  avg[1] = avg[1] + smoothing * (f1 - avg[1]);
  if (avg[0] > 0.0f && avg[1] > 0.0f && state.direct_sampling == 0) {
    const float ratio = avg[0] / avg[1];
    if (ratio > kRatioLow && ratio < kRatioHigh) {
      state.lane_scale[1] = ratio * state.lane_scale[0];
    }
  }
}

template <class Blocks>
void calibrate(ConversionState& state, const void* raw, uint64_t bytes, float smoothing) {
  int64_t d0 = 0;
  int64_t d1 = 0;
  if (bytes >= 16) {
    // The means divide by bytes / 4 words per lane, also when bytes is not a whole number
    // of blocks; only the whole blocks are summed.
    Blocks::deviation_sums(static_cast<const unsigned char*>(raw), bytes / kBlockBytes, bytes / 4,
                           d0, d1);
  }
  apply_calibration(state, d0, d1, smoothing);
}

template <class Blocks>
void convert(ConversionState& state, const void* raw, uint64_t bytes, float* out, float smoothing) {
  float scale0 = kFullScale;
  float scale1 = kFullScale;
  bool straight = false;
  if (state.direct_sampling == 0) {
    calibrate<Blocks>(state, raw, bytes / 16, smoothing);
    scale0 = state.lane_scale[0];
    scale1 = state.lane_scale[1];
    straight = state.iq_order == 1;
  }
  const uint64_t blocks = bytes / kBlockBytes;
  if (blocks == 0) return;
  Blocks::convert_blocks(static_cast<const unsigned char*>(raw), blocks, straight, scale0, scale1,
                         state.dc_estimate, out);
}

}  // namespace norva::common::driver
