// The SSE2 kernel.
//
// Conversion: every sample's DC estimate depends on the previous one, and the result must be
// bit-identical to the plain evaluation, so the recurrence (subtract, multiply, add) cannot be
// reassociated. What can be made cheap is everything around it: both lanes run in one SSE
// register, and the word masking, lane ordering and int-to-float conversion of a whole block
// of four samples is done with a few vector operations off the dependency chain. Each
// operation on lanes 0 and 1 is the same IEEE single-precision operation as in the reference.
//
// Calibration: the sums are exact integers, so they are accumulated in 32-bit vector lanes
// over chunks short enough never to overflow and then added up in 64 bits; any order of
// summation gives the same result.
#include "sample_conversion.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include "sample_conversion_driver.h"

namespace norva::common::sse2 {
namespace {

// Sums the four 32-bit lanes of v into a 64-bit total.
int64_t lane_total(__m128i v) {
  alignas(16) int32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
  return int64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
}

// Sign-extended even (low) and odd (high) 16-bit words of each 32-bit pair.
__m128i even_words(__m128i w) { return _mm_srai_epi32(_mm_slli_epi32(w, 16), 16); }
__m128i odd_words(__m128i w) { return _mm_srai_epi32(w, 16); }

__m128i abs_epi32(__m128i v) {
  const __m128i sign = _mm_srai_epi32(v, 31);
  return _mm_sub_epi32(_mm_xor_si128(v, sign), sign);
}

__m128i load_block(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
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
    __m128i a0 = _mm_setzero_si128();
    __m128i a1 = _mm_setzero_si128();
    for (uint64_t b = start; b < end; ++b) {
      const __m128i w = load_block(p + 16 * b);
      a0 = _mm_add_epi32(a0, even_words(w));
      a1 = _mm_add_epi32(a1, odd_words(w));
    }
    s0 += lane_total(a0);
    s1 += lane_total(a1);
  }
  const auto [mean0, mean1, m0, m1] = driver::lane_means(s0, s1, lane_words);

  // |word - mean| <= 65535, so 16384 blocks per chunk cannot overflow a lane.
  constexpr uint64_t kDevChunk = 16384;
  const __m128i vm0 = _mm_set1_epi32(m0);
  const __m128i vm1 = _mm_set1_epi32(m1);
  uint64_t acc0 = mean0;
  uint64_t acc1 = mean1;
  for (uint64_t start = 0; start < blocks; start += kDevChunk) {
    const uint64_t end = start + kDevChunk < blocks ? start + kDevChunk : blocks;
    __m128i a0 = _mm_setzero_si128();
    __m128i a1 = _mm_setzero_si128();
    for (uint64_t b = start; b < end; ++b) {
      const __m128i w = load_block(p + 16 * b);
      a0 = _mm_add_epi32(a0, abs_epi32(_mm_sub_epi32(even_words(w), vm0)));
      a1 = _mm_add_epi32(a1, abs_epi32(_mm_sub_epi32(odd_words(w), vm1)));
    }
    acc0 += static_cast<uint64_t>(lane_total(a0));
    acc1 += static_cast<uint64_t>(lane_total(a1));
  }
  d0 = static_cast<int64_t>(acc0);
  d1 = static_cast<int64_t>(acc1);
}

// One recurrence step for both lanes (held twice, in lanes 0-1 and 2-3).
inline __m128 dc_step(__m128 dc, __m128 x, __m128 factor) {
  return _mm_add_ps(dc, _mm_mul_ps(factor, _mm_sub_ps(x, dc)));
}

void convert_blocks(const unsigned char* p, uint64_t blocks, bool straight, float scale0,
                    float scale1, float* dc_io, float* out) {
  const __m128i word_mask = _mm_set1_epi16(0x3FFF);
  const __m128i zero = _mm_setzero_si128();
  const __m128 factor = _mm_set1_ps(kDcFactor);
  const __m128 scale = _mm_setr_ps(scale0, scale1, scale0, scale1);
  __m128 dc = _mm_setr_ps(dc_io[0], dc_io[1], dc_io[0], dc_io[1]);

  for (uint64_t b = 0; b < blocks; ++b) {
    __m128i w = _mm_and_si128(load_block(p + 16 * b), word_mask);
    if (!straight) {
      w = _mm_shufflelo_epi16(w, _MM_SHUFFLE(2, 3, 0, 1));
      w = _mm_shufflehi_epi16(w, _MM_SHUFFLE(2, 3, 0, 1));
    }
    // [x0 x1 | x0 x1] of samples 0,1 and of samples 2,3.
    const __m128 x01 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(w, zero));
    const __m128 x23 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(w, zero));

    const __m128 dc_a = dc_step(dc, _mm_movelh_ps(x01, x01), factor);
    const __m128 dc_b = dc_step(dc_a, _mm_movehl_ps(x01, x01), factor);
    const __m128 dc_c = dc_step(dc_b, _mm_movelh_ps(x23, x23), factor);
    const __m128 dc_d = dc_step(dc_c, _mm_movehl_ps(x23, x23), factor);
    dc = dc_d;

    const __m128 out01 = _mm_mul_ps(scale, _mm_sub_ps(x01, _mm_movelh_ps(dc_a, dc_b)));
    const __m128 out23 = _mm_mul_ps(scale, _mm_sub_ps(x23, _mm_movelh_ps(dc_c, dc_d)));
    _mm_storeu_ps(out + 8 * b, out01);
    _mm_storeu_ps(out + 8 * b + 4, out23);
  }
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, dc);
  dc_io[0] = lanes[0];
  dc_io[1] = lanes[1];
}

using Blocks = driver::BlockLoops<deviation_sums, convert_blocks>;

}  // namespace

void calibrate(ConversionState& state, const void* raw, uint64_t bytes, float smoothing) {
  driver::calibrate<Blocks>(state, raw, bytes, smoothing);
}

void convert(ConversionState& state, const void* raw, uint64_t bytes, float* out, float smoothing) {
  driver::convert<Blocks>(state, raw, bytes, out, smoothing);
}

}  // namespace norva::common::sse2

#endif  // __SSE2__
