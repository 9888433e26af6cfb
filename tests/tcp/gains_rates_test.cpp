// Gains onto LNA/VGA, client rates onto receiver rates, floats onto 8-bit I/Q.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "dsp/rate_plan.h"
#include "dsp/u8_samples.h"
#include "tools/tcp/gain_map.h"

namespace norva::tcp {
namespace {

using namespace norva::dsp;

// `tenths` is the client's gain in tenths of a dB. `expected` is the {LNA, VGA} pair it maps to.
struct GainCase {
  std::int32_t tenths;
  GainSetting expected;
};

class GainMapping : public testing::TestWithParam<GainCase> {};

TEST_P(GainMapping, LnaFirstThenNearestVgaStep) {
  EXPECT_EQ(gain_setting(GetParam().tenths), GetParam().expected);
}

// The LNA steps are worth 0, 0, 17 and 33 dB, and the VGA steps are 2 dB each. For example, 229
// gives LNA 2 (17 dB) plus VGA 3 (6 dB), which is 23 dB. 10 tenths sits halfway between VGA 0 and
// 1 and goes to 1. Values below 0 end at {0, 0}, and 2000 stops at VGA 31.
INSTANTIATE_TEST_SUITE_P(Tenths, GainMapping,
                         testing::Values(GainCase{0, {0, 0}}, GainCase{9, {0, 0}},
                                         GainCase{10, {0, 1}}, GainCase{166, {0, 8}},
                                         GainCase{170, {2, 0}}, GainCase{229, {2, 3}},
                                         GainCase{330, {3, 0}}, GainCase{496, {3, 8}},
                                         GainCase{-50, {0, 0}}, GainCase{2000, {3, 31}}),
                         [](const testing::TestParamInfo<GainCase>& i) {
                           // Test names may hold only letters, digits and underscores, so a minus
                           // sign is spelled out.
                           return i.param.tenths < 0 ? "minus" + std::to_string(-i.param.tenths)
                                                     : std::to_string(i.param.tenths);
                         });

TEST(GainMapping, EveryPresentedGainLandsWithinOneDecibel) {
  // Indexed by the LNA step. Step 1 adds nothing, the same as step 0.
  const std::int32_t lna_tenths[] = {0, 0, 170, 330};
  for (std::int32_t g : tuner_gains()) {
    GainSetting s = gain_setting(g);
    std::int32_t made = lna_tenths[s.lna] + 20 * static_cast<std::int32_t>(s.vga);
    EXPECT_LE(std::abs(made - g), 10) << g;
  }
  EXPECT_EQ(gain_at_index(3), 27);
  // An index far past the presented list gives 496, the top gain.
  EXPECT_EQ(gain_at_index(1000), 496);
}

struct PlanCase {
  std::uint32_t client;
  std::uint64_t interp, decim;
};

class RatePlanning : public testing::TestWithParam<PlanCase> {};

// The planner takes the lowest receiver rate listed, 8 MS/s, and reduces client/8e6 to lowest
// terms. For example, 2400000/8000000 = 3/10 and 1024000/8000000 = 16/125. 1000003 shares no
// factor with 8000000, so the ratio stays unreduced.
TEST_P(RatePlanning, LowestReceiverRateThenExactRatio) {
  const double classic[] = {80e6, 50e6, 40e6, 32e6, 25e6, 20e6, 16e6, 12.5e6, 10e6, 8e6};
  auto plan = plan_rates(GetParam().client, classic);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->receiver_rate, 8e6);
  EXPECT_EQ(plan->interp, GetParam().interp);
  EXPECT_EQ(plan->decim, GetParam().decim);
  // The stages multiply out to the client rate exactly.
  EXPECT_EQ(
      plan->receiver_rate * static_cast<double>(plan->interp) / static_cast<double>(plan->decim),
      GetParam().client);
}

INSTANTIATE_TEST_SUITE_P(ClientRates, RatePlanning,
                         testing::Values(PlanCase{250000, 1, 32}, PlanCase{1024000, 16, 125},
                                         PlanCase{2048000, 32, 125}, PlanCase{2400000, 3, 10},
                                         PlanCase{3200000, 2, 5},
                                         PlanCase{1000003, 1000003, 8000000}),
                         [](const testing::TestParamInfo<PlanCase>& i) {
                           return std::to_string(i.param.client);
                         });

TEST(RatePlanning, RatesOutsideTheClientRangeAreRefused) {
  // The accepted client range is 225001 to 3200000 inclusive.
  EXPECT_FALSE(client_rate_accepted(225000));
  EXPECT_TRUE(client_rate_accepted(225001));
  EXPECT_TRUE(client_rate_accepted(3200000));
  EXPECT_FALSE(client_rate_accepted(3200001));
  const double too_low[] = {4e6};
  EXPECT_FALSE(plan_rates(3200000, too_low));
}

// The mapping is round(127.5 + 127.5x), clamped to 0 to 255. For example, 0.5 gives 191.25, which
// becomes 191. -0.5 gives 63.75, which becomes 64. 0 gives 127.5, which rounds away from zero to
// 128.
TEST(U8Samples, RoundsHalvesAwayFromZeroAndClamps) {
  struct Case {
    float x;
    std::uint8_t byte;
  } cases[] = {{0.0f, 128},
               {-1.0f, 0},
               {1.0f, 255},
               {2.0f, 255},
               {-3.0f, 0},
               {0.5f, 191},
               {-0.5f, 64},
               {1.0f / 255.0f, 128},
               {std::numeric_limits<float>::infinity(), 255},
               {-std::numeric_limits<float>::infinity(), 0}};
  for (const Case& c : cases) EXPECT_EQ(to_u8(c.x), c.byte) << c.x;
}

TEST(U8Samples, MatchesTheFormulaOverTheWholeRange) {
  // One float at a time and as a block (the vectorised path and its scalar tail), over a fine
  // sweep of the range and past both ends, and NaN and the infinities.
  std::vector<float> xs;
  std::vector<std::uint8_t> expected;
  // The steps are 1/131072, and ±140000 of them reach about ±1.068, past both clamp points.
  for (int k = -140000; k <= 140001; ++k) {
    float x = static_cast<float>(k) / 131072.0f;
    double v = std::round(127.5 + 127.5 * static_cast<double>(x));
    xs.push_back(x);
    expected.push_back(static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0)));
    ASSERT_EQ(to_u8(x), expected.back()) << x;
  }
  for (float x : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                  -std::numeric_limits<float>::infinity(), 1e30f, -1e30f}) {
    xs.push_back(x);
    // The expected bytes come from the scalar call itself, so the block path must agree with it
    // even for NaN and the infinities.
    expected.push_back(to_u8(x));
  }
  // 280002 sweep values, 5 specials and these 3 make 280010 floats. That is 140005 complex
  // samples, which leaves two floats after the groups of four.
  for (int k = 0; k < 3; ++k) {  // whole complex samples, two floats left after the fours
    xs.push_back(0.0f);
    expected.push_back(128);
  }
  ASSERT_EQ(xs.size() % 4, 2u);
  std::vector<std::uint8_t> out(xs.size());
  // std::complex<float> is laid out as two adjacent floats, so the float vector is read as complex
  // samples.
  to_u8(std::span(reinterpret_cast<const std::complex<float>*>(xs.data()), xs.size() / 2),
        out.data());
  for (std::size_t i = 0; i < xs.size(); ++i) ASSERT_EQ(out[i], expected[i]) << xs[i];
  EXPECT_EQ(to_u8(std::numeric_limits<float>::quiet_NaN()), 0);
}

}  // namespace
}  // namespace norva::tcp
