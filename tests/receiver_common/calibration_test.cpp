// Calibration: exact deviation sums, the smoothing, the ratio bounds and the 256-byte
// threshold of a converted buffer; every kernel against the reference over a table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "conversion_kernels.h"
#include "conversion_lanes.h"
#include "sample_conversion.h"
#include "sample_words.h"

namespace norva::common {
namespace {

using test::Pattern;

using test_support::Lanes;

void run_calibrate(Lanes& lanes, const std::vector<unsigned char>& raw, uint64_t bytes,
                   int direct_sampling = 0) {
  ConversionState state = lanes.view(direct_sampling);
  calibrate(state, raw.data(), bytes, kClassicCalibrationFactor);
}

// --- deviation sums, seen through a first calibration from zero averages ------------------

struct SumCase {
  const char* name;
  std::vector<int32_t> even;
  std::vector<int32_t> odd;
  uint64_t bytes;  // handed to calibrate
  double d0;       // expected deviation sums (before conversion to float)
  double d1;
};

class DeviationSums : public ::testing::TestWithParam<SumCase> {};

TEST_P(DeviationSums, FirstAverageIsTheSmoothedSum) {
  const SumCase& c = GetParam();
  Lanes lanes;
  auto raw = test::pack_words(c.even, c.odd);
  raw.resize(raw.size() + 16);  // room for byte counts past the last whole block
  run_calibrate(lanes, raw, c.bytes);
  const float d0 = static_cast<float>(static_cast<int64_t>(c.d0));
  const float d1 = static_cast<float>(static_cast<int64_t>(c.d1));
  EXPECT_EQ(test::bits_of(lanes.avg[0]), test::bits_of(0.0f + 0.001f * (d0 - 0.0f)));
  EXPECT_EQ(test::bits_of(lanes.avg[1]), test::bits_of(0.0f + 0.001f * (d1 - 0.0f)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeviationSums,
    ::testing::Values(
        SumCase{"centred", {2, -2, 3, -3}, {4, -4, 4, -4}, 16, 10, 16},
        // mean 3 (12/4): accumulators start from the mean
        SumCase{"offset", {1, 5, 3, 3}, {0, 0, 0, 0}, 16, 3 + 2 + 2 + 0 + 0, 0},
        // bit 15 set: negative words; the mean is an unsigned division of the sum's bits
        SumCase{"negative",
                {-3, -3, -3, -3},
                {0x4000, 0x4000, 0x4000, 0x4000},
                16,
                static_cast<double>((~uint64_t{0} - 11) / 4),
                0x4000},
        // 20 bytes: one whole block is summed, the means divide by 20 / 4 = 5 words
        SumCase{"partial block",
                {4, 4, 4, 4, 100, 0, 0, 0},
                {8, 8, 8, 8, 0, 0, 0, 0},
                20,
                3 + 4 * 1,
                6 + 4 * 2},
        // fewer than 16 bytes measure nothing
        SumCase{"below one block", {9, 9, 9, 9}, {9, 9, 9, 9}, 15, 0, 0}),
    [](const ::testing::TestParamInfo<SumCase>& p) {
      std::string n = p.param.name;
      for (char& ch : n)
        if (ch == ' ') ch = '_';
      return n;
    });

// --- the ratio and its bounds --------------------------------------------------------------

// Words whose deviation sum is exactly `target`: pairs centre+a, centre-a padded with `centre`
// to `words` entries. An even target uses centre 0 (mean 0); an odd one centre 1, whose mean
// of 1 starts the accumulator.
std::vector<int32_t> words_with_sum(int64_t target, size_t words) {
  const int32_t centre = target % 2 == 0 ? 0 : 1;
  int64_t rest = target - centre;
  std::vector<int32_t> w;
  while (rest > 0) {
    const int64_t a = rest / 2 > 32766 ? 32766 : rest / 2;
    w.push_back(centre + static_cast<int32_t>(a));
    w.push_back(centre - static_cast<int32_t>(a));
    rest -= 2 * a;
  }
  while (w.size() < words) w.push_back(centre);
  return w;
}

struct RatioCase {
  const char* name;
  int64_t d0;
  int64_t d1;
  bool scale_changes;
};

class RatioBounds : public ::testing::TestWithParam<RatioCase> {};

TEST_P(RatioBounds, Lane1ScaleFollowsTheRatioOnlyInsideTheBounds) {
  const RatioCase& c = GetParam();
  const size_t words = 2048;
  const auto even = words_with_sum(c.d0, words);
  const auto odd = words_with_sum(c.d1, words);
  ASSERT_EQ(even.size(), words);
  ASSERT_EQ(odd.size(), words);
  const auto raw = test::pack_words(even, odd);
  Lanes lanes;
  // Averages already equal to the sums: smoothing leaves them exactly as they are, so the
  // ratio is exactly d0 / d1.
  lanes.avg[0] = static_cast<float>(c.d0);
  lanes.avg[1] = static_cast<float>(c.d1);
  lanes.scale[1] = 3.0f;
  run_calibrate(lanes, raw, raw.size());
  ASSERT_EQ(lanes.avg[0], static_cast<float>(c.d0));
  ASSERT_EQ(lanes.avg[1], static_cast<float>(c.d1));
  const float ratio = lanes.avg[0] / lanes.avg[1];
  if (c.scale_changes) {
    EXPECT_EQ(test::bits_of(lanes.scale[1]), test::bits_of(ratio * kFullScale));
  } else {
    EXPECT_EQ(lanes.scale[1], 3.0f);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RatioBounds,
                         ::testing::Values(RatioCase{"exactly_0_625", 10, 16, false},
                                           RatioCase{"just_above_0_625", 10002, 16000, true},
                                           RatioCase{"one", 20000, 20000, true},
                                           // 1.6f is 13421773 / 2^23
                                           RatioCase{"exactly_1_6", 13421773, 8388608, false},
                                           RatioCase{"just_below_1_6", 13421772, 8388608, true},
                                           RatioCase{"far_above", 50000, 10000, false},
                                           RatioCase{"far_below", 10000, 50000, false}),
                         [](const ::testing::TestParamInfo<RatioCase>& p) {
                           return std::string(p.param.name);
                         });

TEST(Calibration, DirectSamplingAveragesButKeepsTheScale) {
  Lanes lanes;
  const auto raw = test::make_raw(Pattern::kSignal, 4096, 2);
  run_calibrate(lanes, raw, 4096, /*direct_sampling=*/1);
  EXPECT_GT(lanes.avg[0], 0.0f);
  EXPECT_GT(lanes.avg[1], 0.0f);
  EXPECT_EQ(lanes.scale[1], kFullScale);
}

TEST(Calibration, SwappedOrderCorrectsLane1ByEvenOverOddAmplitude) {
  Lanes lanes;
  const auto raw = test::make_raw(Pattern::kSignal, 65536, 4);  // odd words weaker
  std::vector<float> out(32768);
  ConversionState state = lanes.view(0, /*iq_order=*/0);
  convert(state, raw.data(), raw.size(), out.data(), kClassicCalibrationFactor);
  const float ratio = lanes.avg[0] / lanes.avg[1];
  ASSERT_GT(ratio, 1.0f);
  ASSERT_LT(ratio, 1.6f);
  EXPECT_EQ(test::bits_of(lanes.scale[1]), test::bits_of(ratio * kFullScale));
}

// A converted buffer hands the calibrator a sixteenth of its bytes: below 256 bytes that is
// less than one block, and nothing is measured.
struct ThresholdCase {
  uint64_t bytes;
  bool measures;
};

class CalibrationThreshold : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(CalibrationThreshold, ConvertedBufferMeasuresFrom256Bytes) {
  const ThresholdCase c = GetParam();
  Lanes lanes;
  const auto raw = test::make_raw(Pattern::kSignal, c.bytes, 6);
  std::vector<float> out(c.bytes / 2 + 1);
  ConversionState state = lanes.view();
  convert(state, raw.data(), c.bytes, out.data(), kClassicCalibrationFactor);
  EXPECT_EQ(lanes.avg[0] > 0.0f, c.measures);
  EXPECT_EQ(lanes.avg[1] > 0.0f, c.measures);
  EXPECT_EQ(lanes.scale[1] != kFullScale, c.measures);
}

INSTANTIATE_TEST_SUITE_P(Table, CalibrationThreshold,
                         ::testing::Values(ThresholdCase{16, false}, ThresholdCase{255, false},
                                           ThresholdCase{256, true}, ThresholdCase{271, true},
                                           ThresholdCase{4096, true}),
                         [](const ::testing::TestParamInfo<ThresholdCase>& p) {
                           return "bytes" + std::to_string(p.param.bytes);
                         });

// --- every kernel against the reference -------------------------------------------------------

struct KernelCase {
  uint64_t bytes;
  Pattern pattern;
  float smoothing;
  int direct_sampling;
};

class CalibrateMatchesReference
    : public ::testing::TestWithParam<std::tuple<ConversionKernel, KernelCase>> {};

TEST_P(CalibrateMatchesReference, BitForBitOverConsecutiveBuffers) {
  const auto [kernel, c] = GetParam();
  Lanes fast_lanes;
  Lanes ref_lanes;
  for (int buffer = 0; buffer < 4; ++buffer) {
    const auto raw = test::make_raw(c.pattern, c.bytes, static_cast<uint32_t>(buffer));
    ConversionState fs = fast_lanes.view(c.direct_sampling);
    ConversionState rs = ref_lanes.view(c.direct_sampling);
    kernel.calibrate(fs, raw.data(), c.bytes, c.smoothing);
    reference::calibrate(rs, raw.data(), c.bytes, c.smoothing);
    for (int k = 0; k < 2; ++k) {
      ASSERT_EQ(test::bits_of(fast_lanes.avg[k]), test::bits_of(ref_lanes.avg[k]));
      ASSERT_EQ(test::bits_of(fast_lanes.scale[k]), test::bits_of(ref_lanes.scale[k]));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CalibrateMatchesReference,
    ::testing::Combine(
        ::testing::ValuesIn(conversion_kernels().begin(), conversion_kernels().end()),
        ::testing::Values(KernelCase{0, Pattern::kSignal, kClassicCalibrationFactor, 0},
                          KernelCase{16, Pattern::kSignal, kClassicCalibrationFactor, 0},
                          KernelCase{36, Pattern::kFullRange, kClassicCalibrationFactor, 0},
                          KernelCase{65536, Pattern::kSignal, kClassicCalibrationFactor, 0},
                          KernelCase{65536, Pattern::kFlagBits, kClassicCalibrationFactor, 0},
                          KernelCase{65540, Pattern::kFullRange, kClassicCalibrationFactor, 0},
                          // more blocks than one 32-bit accumulation chunk holds
                          KernelCase{1048576 + 48, Pattern::kFullRange, kClassicCalibrationFactor,
                                     0},
                          KernelCase{65536, Pattern::kSignal, kKestrelCalibrationFactor, 0},
                          KernelCase{65536, Pattern::kSignal, kClassicCalibrationFactor, 1})),
    [](const ::testing::TestParamInfo<std::tuple<ConversionKernel, KernelCase>>& p) {
      const ConversionKernel& kernel = std::get<0>(p.param);
      const KernelCase& c = std::get<1>(p.param);
      return test_support::kernel_name(kernel) + "_bytes" + std::to_string(c.bytes) + "_" +
             test::pattern_name(c.pattern) +
             (c.smoothing == kClassicCalibrationFactor ? "_classic" : "_kestrel") +
             (c.direct_sampling != 0 ? "_direct" : "");
    });

}  // namespace
}  // namespace norva::common
