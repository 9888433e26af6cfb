// Every conversion kernel against the plain step-by-step reference, bit for bit, over a
// table of buffer lengths, lane orders, direct sampling and word patterns, across several
// consecutive buffers (the state carries over); plus the documented fixed points.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>
#include <vector>

#include "conversion_kernels.h"
#include "conversion_lanes.h"
#include "sample_conversion.h"
#include "sample_words.h"

namespace norva::common {
namespace {

using test::Pattern;

using test_support::kernel_name;
using test_support::Lanes;

// Compares each float field by its bit pattern rather than by value, so +0 and -0 differ and NaN
// equals NaN; the message names the field, the lane and the buffer number.
void expect_same_state(const Lanes& a, const Lanes& b, int buffer) {
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(test::bits_of(a.dc[k]), test::bits_of(b.dc[k])) << "dc " << k << " buffer " << buffer;
    EXPECT_EQ(test::bits_of(a.avg[k]), test::bits_of(b.avg[k]))
        << "avg " << k << " buffer " << buffer;
    EXPECT_EQ(test::bits_of(a.scale[k]), test::bits_of(b.scale[k]))
        << "scale " << k << " buffer " << buffer;
  }
}

// One table row: bytes need not be a multiple of 16, iq_order 1 keeps the word order and any other
// value swaps it, nonzero direct_sampling selects direct sampling, and smoothing is the factor
// handed to convert.
struct ConvertCase {
  uint64_t bytes;
  int iq_order;
  int direct_sampling;
  Pattern pattern;
  float smoothing;
};

class ConvertMatchesReference
    : public ::testing::TestWithParam<std::tuple<ConversionKernel, ConvertCase>> {};

// The fast and reference paths each keep their own Lanes across the three buffers, so a difference
// in dc, avg or scale left by one buffer also shows in the next buffer's output.
TEST_P(ConvertMatchesReference, BitForBitOverConsecutiveBuffers) {
  const auto [kernel, c] = GetParam();
  Lanes fast_lanes;
  Lanes ref_lanes;
  // One float per 16-bit word; the output gets 8 spare floats past that, so a kernel writing
  // beyond its block count is caught by the sentinel check.
  const uint64_t floats = c.bytes / 2;
  // Unwritten floats keep this NaN; the last loop checks that no written float is NaN, so NaN
  // marks exactly the untouched ones.
  const float sentinel = std::numeric_limits<float>::quiet_NaN();
  for (int buffer = 0; buffer < 3; ++buffer) {
    const auto raw = test::make_raw(c.pattern, c.bytes, static_cast<uint32_t>(buffer + 7));
    std::vector<float> fast_out(floats + 8, sentinel);
    std::vector<float> ref_out(floats + 8, sentinel);
    ConversionState fast_state = fast_lanes.view(c.direct_sampling, c.iq_order);
    ConversionState ref_state = ref_lanes.view(c.direct_sampling, c.iq_order);
    kernel.convert(fast_state, raw.data(), c.bytes, fast_out.data(), c.smoothing);
    reference::convert(ref_state, raw.data(), c.bytes, ref_out.data(), c.smoothing);

    // The memcmp also covers the spare tail, comparing the outputs bit for bit, NaN sentinels
    // included.
    ASSERT_EQ(0, std::memcmp(fast_out.data(), ref_out.data(), fast_out.size() * sizeof(float)))
        << "buffer " << buffer;
    expect_same_state(fast_lanes, ref_lanes, buffer);
    // Only whole 16-byte blocks are written: 8 floats per block, the rest untouched.
    const uint64_t written = c.bytes / 16 * 8;
    // For 20 bytes, written is 20 / 16 * 8 = 8, so floats 8 to 17 must still hold the sentinel;
    // for 65548 bytes, 4096 blocks give 32768 floats and the last 12 bytes are left unconverted.
    for (uint64_t i = written; i < fast_out.size(); ++i) {
      ASSERT_TRUE(std::isnan(fast_out[i])) << "float " << i << " written";
    }
    for (uint64_t i = 0; i < written; ++i) ASSERT_FALSE(std::isnan(fast_out[i]));
  }
}

// Case naming tells the factors apart only by equality with kClassic, so any other factor is named
// kestrel.
constexpr float kClassic = kClassicCalibrationFactor;
constexpr float kKestrel = kKestrelCalibrationFactor;

INSTANTIATE_TEST_SUITE_P(
    Table, ConvertMatchesReference,
    ::testing::Combine(::testing::ValuesIn(conversion_kernels().begin(),
                                           conversion_kernels().end()),
                       ::testing::Values(
                           // buffer lengths, including byte counts that are not a multiple of 16
                           ConvertCase{0, 1, 0, Pattern::kSignal, kClassic},
                           ConvertCase{4, 1, 0, Pattern::kSignal, kClassic},
                           ConvertCase{15, 1, 0, Pattern::kSignal, kClassic},
                           ConvertCase{16, 1, 0, Pattern::kSignal, kClassic},
                           ConvertCase{20, 1, 0, Pattern::kSignal, kClassic},
                           ConvertCase{31, 1, 0, Pattern::kSignal, kClassic},
                           ConvertCase{255, 1, 0, Pattern::kSignal, kClassic},
                           ConvertCase{256, 1, 0, Pattern::kSignal, kClassic},
                           ConvertCase{260, 1, 0, Pattern::kSignal, kClassic},
                           ConvertCase{3584, 1, 0, Pattern::kSignal, kClassic},
                           ConvertCase{65536 + 12, 1, 0, Pattern::kSignal, kClassic},
                           ConvertCase{1048576, 1, 0, Pattern::kSignal, kClassic},
                           // swapped order (any iq_order other than 1)
                           ConvertCase{4096, 0, 0, Pattern::kSignal, kClassic},
                           ConvertCase{4096, 2, 0, Pattern::kSignal, kClassic},
                           ConvertCase{1048576, 0, 0, Pattern::kSignal, kClassic},
                           // direct sampling
                           ConvertCase{4096, 1, 1, Pattern::kSignal, kClassic},
                           ConvertCase{4100, 0, 1, Pattern::kFlagBits, kClassic},
                           // bits 15 and 14, and words of every value (negative calibration sums)
                           ConvertCase{4096, 1, 0, Pattern::kFlagBits, kClassic},
                           ConvertCase{65536, 0, 0, Pattern::kFlagBits, kClassic},
                           ConvertCase{4096, 1, 0, Pattern::kFullRange, kClassic},
                           ConvertCase{300, 0, 0, Pattern::kFullRange, kClassic},
                           ConvertCase{8192, 1, 0, Pattern::kMidScale, kClassic},
                           // the kestrel library's smoothing factor
                           ConvertCase{262144, 1, 0, Pattern::kSignal, kKestrel},
                           ConvertCase{16384, 0, 0, Pattern::kFlagBits, kKestrel})),
    [](const ::testing::TestParamInfo<std::tuple<ConversionKernel, ConvertCase>>& p) {
      const ConversionKernel& kernel = std::get<0>(p.param);
      const ConvertCase& c = std::get<1>(p.param);
      // Every field of the row goes into the name, so rows that differ in any field get distinct
      // names.
      return kernel_name(kernel) + "_bytes" + std::to_string(c.bytes) + "_order" +
             std::to_string(c.iq_order) + (c.direct_sampling != 0 ? "_direct_" : "_") +
             test::pattern_name(c.pattern) + (c.smoothing == kClassic ? "_classic" : "_kestrel");
    });

// --- documented fixed points -------------------------------------------------------------

TEST(Conversion, FirstFullScaleSampleGivesJustBelowAQuarter) {
  Lanes lanes;
  const auto raw = test::pack_words({16383, 8192, 8192, 8192}, {0, 8192, 8192, 8192});
  std::vector<float> out(8);
  ConversionState state = lanes.view(0, 1);
  convert(state, raw.data(), raw.size(), out.data(), kClassic);

  // The estimate moves 0.0004 of the way toward the word before it is subtracted: 8192 + 0.0004 *
  // 8191 is about 8195.28, leaving about 8187.72 for lane 0, which is why the result falls just
  // short of a quarter.
  const float dc0 = 8192.0f + 0.0004f * (16383.0f - 8192.0f);
  const float dc1 = 8192.0f + 0.0004f * (0.0f - 8192.0f);
  EXPECT_EQ(test::bits_of(out[0]), test::bits_of(kFullScale * (16383.0f - dc0)));
  EXPECT_EQ(test::bits_of(out[1]), test::bits_of(kFullScale * (0.0f - dc1)));
  EXPECT_LT(out[0], 0.25f);
  EXPECT_GT(out[0], 0.2495f);
  EXPECT_GT(out[1], -0.25f);
  EXPECT_LT(out[1], -0.2495f);
}

TEST(Conversion, InputEqualToTheEstimateGivesExactZeros) {
  Lanes lanes;
  const auto raw = test::make_raw(Pattern::kMidScale, 4096, 1);
  std::vector<float> out(2048, 1.0f);
  ConversionState state = lanes.view(0, 1);
  convert(state, raw.data(), 4096, out.data(), kClassic);
  // Prefilling with 1.0 proves each float is written, and comparing bits with 0 rules out -0.0;
  // with no difference from 8192 the estimates stay exactly at 8192.
  for (float f : out) ASSERT_EQ(test::bits_of(f), 0u);
  EXPECT_EQ(lanes.dc[0], 8192.0f);
  EXPECT_EQ(lanes.dc[1], 8192.0f);
}

// Fifteen bytes are less than one 16-byte block, so no float is written and dc is untouched, yet
// calibration still runs: its deviation sums are zero, so each average moves 0.001 of the way
// toward zero, 1000 to 999 and 800 to 799.2.
TEST(Conversion, FewerThanSixteenBytesWriteNothingButStillCalibrate) {
  Lanes lanes;
  lanes.avg[0] = 1000.0f;
  lanes.avg[1] = 800.0f;
  const auto raw = test::make_raw(Pattern::kSignal, 15, 3);
  std::vector<float> out(8, -7.0f);
  ConversionState state = lanes.view(0, 1);
  convert(state, raw.data(), 15, out.data(), kClassic);
  for (float f : out) EXPECT_EQ(f, -7.0f);
  EXPECT_EQ(lanes.dc[0], 8192.0f);
  EXPECT_EQ(lanes.dc[1], 8192.0f);
  EXPECT_EQ(lanes.avg[0], 1000.0f + 0.001f * (0.0f - 1000.0f));
  EXPECT_EQ(lanes.avg[1], 800.0f + 0.001f * (0.0f - 800.0f));
}

TEST(Conversion, TwentyBytesConvertOneBlock) {
  Lanes lanes;
  const auto raw = test::make_raw(Pattern::kSignal, 20, 5);
  std::vector<float> out(10, -7.0f);
  ConversionState state = lanes.view(0, 1);
  convert(state, raw.data(), 20, out.data(), kClassic);
  // Twenty bytes hold one whole block and four leftover bytes: the block fills floats 0 to 7 and
  // the leftover bytes write nothing, so floats 8 and 9 keep the fill value.
  for (int i = 0; i < 8; ++i) EXPECT_NE(out[static_cast<size_t>(i)], -7.0f);
  EXPECT_EQ(out[8], -7.0f);
  EXPECT_EQ(out[9], -7.0f);
}

TEST(Conversion, FlagBitsConvertAsIfClear) {
  Lanes flagged;
  Lanes plain;
  auto raw = test::make_raw(Pattern::kFlagBits, 4096, 9);
  auto cleared = raw;
  // Clears the top two bits of every odd-index byte; the flagged and cleared inputs must then
  // convert to exactly the same floats.
  for (size_t i = 1; i < cleared.size(); i += 2) cleared[i] &= 0x3F;
  std::vector<float> a(2048), b(2048);
  // Direct sampling: no calibration, so only the conversion itself is compared.
  ConversionState sa = flagged.view(1, 1);
  ConversionState sb = plain.view(1, 1);
  convert(sa, raw.data(), 4096, a.data(), kClassic);
  convert(sb, cleared.data(), 4096, b.data(), kClassic);
  EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float)));
}

TEST(Conversion, DirectSamplingTakesTheOddWordFirstAtFixedScale) {
  Lanes lanes;
  // A lane 1 scale of twice full scale that the output ignores: out[1] still uses kFullScale, and
  // the unchanged avg and scale show that no calibration ran.
  lanes.scale[1] = 2.0f * kFullScale;
  lanes.avg[0] = 5.0f;
  lanes.avg[1] = 4.0f;
  const auto raw = test::pack_words({100, 100, 100, 100}, {16000, 16000, 16000, 16000});
  std::vector<float> out(8);
  ConversionState state = lanes.view(1, 1);
  convert(state, raw.data(), raw.size(), out.data(), kClassic);
  // In direct sampling the odd word goes to lane 0 and the even word to lane 1, so dc0 tracks
  // 16000 and dc1 tracks 100.
  const float dc0 = 8192.0f + 0.0004f * (16000.0f - 8192.0f);
  const float dc1 = 8192.0f + 0.0004f * (100.0f - 8192.0f);
  EXPECT_EQ(test::bits_of(out[0]), test::bits_of(kFullScale * (16000.0f - dc0)));
  EXPECT_EQ(test::bits_of(out[1]), test::bits_of(kFullScale * (100.0f - dc1)));
  EXPECT_EQ(lanes.avg[0], 5.0f);
  EXPECT_EQ(lanes.avg[1], 4.0f);
  EXPECT_EQ(lanes.scale[1], 2.0f * kFullScale);
}

}  // namespace
}  // namespace norva::common
