// The Advanced SIMD (NEON) kernel of 64-bit ARM, the counterpart of the SSE2 one.
//
// Conversion: the DC recurrence of each sample depends on the previous one and must give the
// plain evaluation's result bit for bit, so it keeps the reference's order (subtract, multiply,
// add) as three separate operations: no fused multiply-add (vfma/vmla) anywhere, and the
// project builds with -ffp-contract=off so the compiler cannot fuse them either. Both lanes
// run in one two-float register; the masking, lane order and int-to-float conversion of a
// block of four samples, and the output subtraction and scaling, are done four floats at a
// time off the dependency chain.
//
// Calibration: exact integer sums in 32-bit vector lanes over chunks short enough never to
// overflow, added up in 64 bits; any order of summation gives the same result.
#include "sample_conversion.h"

#if NORVA_CONVERSION_HAS_NEON
#include <arm_neon.h>

#include "sample_conversion_driver.h"

namespace norva::common::neon {
namespace {

// The 16-byte block at p as its four even and four odd words, sign-extended to 32 bits.
struct Words {
  int32x4_t even;
  int32x4_t odd;
};

Words load_signed(const unsigned char* p) {
  const int16x4x2_t w = vld2_s16(reinterpret_cast<const int16_t*>(p));
  return Words{vmovl_s16(w.val[0]), vmovl_s16(w.val[1])};
}

void deviation_sums(const unsigned char* p, uint64_t blocks, uint64_t lane_words, int64_t& d0,
                    int64_t& d1) {
  // Each 32-bit lane takes one word per block: |word| <= 32768, so 32768 blocks cannot
  // overflow a lane.
  constexpr uint64_t kSumChunk = 32768;
  int64_t s0 = 0;
  int64_t s1 = 0;
  for (uint64_t start = 0; start < blocks; start += kSumChunk) {
    const uint64_t end = start + kSumChunk < blocks ? start + kSumChunk : blocks;
    int32x4_t a0 = vdupq_n_s32(0);
    int32x4_t a1 = vdupq_n_s32(0);
    for (uint64_t b = start; b < end; ++b) {
      const Words w = load_signed(p + 16 * b);
      a0 = vaddq_s32(a0, w.even);
      a1 = vaddq_s32(a1, w.odd);
    }
    s0 += vaddlvq_s32(a0);
    s1 += vaddlvq_s32(a1);
  }
  const auto [mean0, mean1, m0, m1] = driver::lane_means(s0, s1, lane_words);

  // |word - mean| <= 65535, so 16384 blocks per chunk cannot overflow a lane.
  constexpr uint64_t kDevChunk = 16384;
  const int32x4_t vm0 = vdupq_n_s32(m0);
  const int32x4_t vm1 = vdupq_n_s32(m1);
  uint64_t acc0 = mean0;
  uint64_t acc1 = mean1;
  for (uint64_t start = 0; start < blocks; start += kDevChunk) {
    const uint64_t end = start + kDevChunk < blocks ? start + kDevChunk : blocks;
    int32x4_t a0 = vdupq_n_s32(0);
    int32x4_t a1 = vdupq_n_s32(0);
    for (uint64_t b = start; b < end; ++b) {
      const Words w = load_signed(p + 16 * b);
      a0 = vaddq_s32(a0, vabdq_s32(w.even, vm0));
      a1 = vaddq_s32(a1, vabdq_s32(w.odd, vm1));
    }
    acc0 += static_cast<uint64_t>(vaddlvq_s32(a0));
    acc1 += static_cast<uint64_t>(vaddlvq_s32(a1));
  }
  d0 = static_cast<int64_t>(acc0);
  d1 = static_cast<int64_t>(acc1);
}

// One recurrence step for both lanes: dc + factor * (x - dc), each operation on its own.
inline float32x2_t dc_step(float32x2_t dc, float32x2_t x, float32x2_t factor) {
  return vadd_f32(dc, vmul_f32(factor, vsub_f32(x, dc)));
}

void convert_blocks(const unsigned char* p, uint64_t blocks, bool straight, float scale0,
                    float scale1, float* dc_io, float* out) {
  const uint16x8_t word_mask = vdupq_n_u16(0x3FFF);
  const float32x2_t factor = vdup_n_f32(kDcFactor);
  const float lane_scales[4] = {scale0, scale1, scale0, scale1};
  const float32x4_t scale = vld1q_f32(lane_scales);
  float32x2_t dc = vld1_f32(dc_io);

  for (uint64_t b = 0; b < blocks; ++b) {
    uint16x8_t w = vandq_u16(vld1q_u16(reinterpret_cast<const uint16_t*>(p + 16 * b)), word_mask);
    if (!straight) w = vrev32q_u16(w);  // odd word first in each pair
    // [x0 x1 x0 x1] of samples 0,1 and of samples 2,3; values below 2^14 convert exactly.
    const float32x4_t x01 = vcvtq_f32_u32(vmovl_u16(vget_low_u16(w)));
    const float32x4_t x23 = vcvtq_f32_u32(vmovl_u16(vget_high_u16(w)));

    const float32x2_t dc_a = dc_step(dc, vget_low_f32(x01), factor);
    const float32x2_t dc_b = dc_step(dc_a, vget_high_f32(x01), factor);
    const float32x2_t dc_c = dc_step(dc_b, vget_low_f32(x23), factor);
    const float32x2_t dc_d = dc_step(dc_c, vget_high_f32(x23), factor);
    dc = dc_d;

    vst1q_f32(out + 8 * b, vmulq_f32(scale, vsubq_f32(x01, vcombine_f32(dc_a, dc_b))));
    vst1q_f32(out + 8 * b + 4, vmulq_f32(scale, vsubq_f32(x23, vcombine_f32(dc_c, dc_d))));
  }
  vst1_f32(dc_io, dc);
}

using Blocks = driver::BlockLoops<deviation_sums, convert_blocks>;

}  // namespace

void calibrate(ConversionState& state, const void* raw, uint64_t bytes, float smoothing) {
  driver::calibrate<Blocks>(state, raw, bytes, smoothing);
}

void convert(ConversionState& state, const void* raw, uint64_t bytes, float* out, float smoothing) {
  driver::convert<Blocks>(state, raw, bytes, out, smoothing);
}

}  // namespace norva::common::neon

#endif  // NORVA_CONVERSION_HAS_NEON
