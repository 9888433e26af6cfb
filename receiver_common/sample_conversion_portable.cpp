// The portable kernel: the scalar form of the same operations, for processors without SSE2.
// It is built everywhere, so the conversion tests check it against the reference on every
// machine, not only where it is the library's choice.
#include "sample_conversion.h"
#include "sample_conversion_driver.h"

namespace norva::common::portable {
namespace {

// Makes two passes over whole 16-byte blocks. The first sums the signed even and odd words into s0
// and s1, which driver::lane_means turns into means. The second adds each word's absolute distance
// from m0 or m1 to an accumulator that starts at the mean itself.
void deviation_sums(const unsigned char* p, uint64_t blocks, uint64_t lane_words, int64_t& d0,
                    int64_t& d1) {
  int64_t s0 = 0, s1 = 0;
  // Reads word i as a little-endian signed 16-bit value, so the bytes 0xFF, 0xFF give -1.
  auto word = [p](uint64_t i) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8)));
  };
  // Each block holds four even/odd word pairs, so blocks * 4 steps visit every pair of the whole
  // blocks exactly once.
  for (uint64_t i = 0; i < blocks * 4; ++i) {
    s0 += word(2 * i);
    s1 += word(2 * i + 1);
  }
  const auto [mean0, mean1, m0, m1] = driver::lane_means(s0, s1, lane_words);
  uint64_t acc0 = mean0, acc1 = mean1;
  for (uint64_t i = 0; i < blocks * 4; ++i) {
    const int32_t e = word(2 * i) - m0;
    const int32_t o = word(2 * i + 1) - m1;
    acc0 += static_cast<uint64_t>(e < 0 ? -e : e);
    acc1 += static_cast<uint64_t>(o < 0 ? -o : o);
  }
  d0 = static_cast<int64_t>(acc0);
  d1 = static_cast<int64_t>(acc1);
}

// Converts four samples per block into two interleaved floats each. The DC estimates are read from
// dc_io and written back to it, so the recurrence carries on across calls.
void convert_blocks(const unsigned char* p, uint64_t blocks, bool straight, float scale0,
                    float scale1, float* dc_io, float* out) {
  float dc0 = dc_io[0], dc1 = dc_io[1];
  for (uint64_t i = 0; i < blocks * 4; ++i) {
    // Only the low 14 bits of each word count: 0xC005 becomes 5.
    const uint16_t e = static_cast<uint16_t>(p[4 * i] | (p[4 * i + 1] << 8)) & 0x3FFF;
    const uint16_t o = static_cast<uint16_t>(p[4 * i + 2] | (p[4 * i + 3] << 8)) & 0x3FFF;
    const float x0 = static_cast<float>(straight ? e : o);
    const float x1 = static_cast<float>(straight ? o : e);
    // Subtract, multiply, add in the same order as the reference, so the float results match it.
    dc0 = dc0 + kDcFactor * (x0 - dc0);
    dc1 = dc1 + kDcFactor * (x1 - dc1);
    out[2 * i] = scale0 * (x0 - dc0);
    out[2 * i + 1] = scale1 * (x1 - dc1);
  }
  dc_io[0] = dc0;
  dc_io[1] = dc1;
}

using Blocks = driver::BlockLoops<deviation_sums, convert_blocks>;

}  // namespace

void calibrate(ConversionState& state, const void* raw, uint64_t bytes, float smoothing) {
  driver::calibrate<Blocks>(state, raw, bytes, smoothing);
}

void convert(ConversionState& state, const void* raw, uint64_t bytes, float* out, float smoothing) {
  driver::convert<Blocks>(state, raw, bytes, out, smoothing);
}

}  // namespace norva::common::portable
