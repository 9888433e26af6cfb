// The anti-alias filter measured: tones inside the output passband come through within
// 0.5 dB, tones outside the output band come out at least 60 dB down, for the rates clients
// ask for (the exact rational path) and one without a small ratio (the arbitrary path).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "dsp/polyphase_fir.h"
#include "dsp/rate_plan.h"
#include "dsp/resampler.h"

namespace norva::dsp {
namespace {

constexpr double kReceiverRate = 8e6;
constexpr double kAmplitude = 0.5;

struct ToneCase {
  std::uint32_t client_rate;
  double tone_fraction;  // tone frequency as a fraction of the client rate (may be negative)
};

std::string case_name(const testing::TestParamInfo<ToneCase>& info) {
  std::string f = std::to_string(static_cast<int>(std::lround(info.param.tone_fraction * 1000)));
  if (f[0] == '-') f = "minus" + f.substr(1);
  return "rate" + std::to_string(info.param.client_rate) + "_tone" + f + "permille";
}

// Whatever the client rate, the filters hold a bounded number of coefficients (so their
// design takes milliseconds) and cost a bounded number of multiplications per receiver
// sample (a fraction of a core at 8 MS/s), also for rates without a small ratio.
TEST(ResamplerCost, DesignAndWorkAreBoundedAtEveryClientRate) {
  const double offered[] = {kReceiverRate};
  for (std::uint32_t rate : {225001u, 250000u, 262144u, 300001u, 999999u, 1000003u, 1310720u,
                             2048000u, 2400000u, 3199999u, 3200000u}) {
    auto plan = plan_rates(rate, offered);
    ASSERT_TRUE(plan);
    Resampler r(*plan);
    EXPECT_LE(r.coefficients(), kMaxDesignTaps + 4096) << rate;
    EXPECT_LE(r.work_per_input(), 64.0) << rate;
    // Exactly the client rate: 2^20 receiver samples give 2^20 times the ratio.
    std::vector<Sample> in(1 << 16), out;
    for (int k = 0; k < 16; ++k) r.process(in, out);
    const double expected = 16.0 * 65536 * rate / kReceiverRate;
    EXPECT_NEAR(static_cast<double>(out.size()), expected, 2.0) << rate;
  }
}

// Resamples a tone at `tone_hz` (receiver rate) in uneven pieces; returns the settled output.
std::vector<Sample> resample_tone(std::uint32_t client_rate, double tone_hz) {
  const double offered[] = {kReceiverRate};
  auto plan = plan_rates(client_rate, offered);
  EXPECT_TRUE(plan.has_value());
  Resampler resampler(*plan);
  const std::size_t total = 1 << 21;  // about a quarter second at 8 MS/s
  std::vector<Sample> in(total);
  for (std::size_t n = 0; n < total; ++n) {
    double phase = 2 * std::numbers::pi * tone_hz * static_cast<double>(n) / kReceiverRate;
    in[n] = Sample(static_cast<float>(kAmplitude * std::cos(phase)),
                   static_cast<float>(kAmplitude * std::sin(phase)));
  }
  std::vector<Sample> out;
  for (std::size_t at = 0, piece = 4093; at < total; at += piece, piece = piece * 3 % 65521 + 1)
    resampler.process(std::span(in).subspan(at, std::min(piece, total - at)), out);
  out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(out.size() / 4));
  return out;
}

class Passband : public testing::TestWithParam<ToneCase> {};

TEST_P(Passband, ToneComesThroughWithinHalfADecibel) {
  const auto [rate, fraction] = GetParam();
  const double tone = fraction * rate;
  std::vector<Sample> out = resample_tone(rate, tone);
  ASSERT_GT(out.size(), 1000u);
  // Amplitude of the tone at its frequency in the output (the output rate is the client's).
  std::complex<double> acc = 0;
  for (std::size_t k = 0; k < out.size(); ++k) {
    double phase = -2 * std::numbers::pi * tone * static_cast<double>(k) / rate;
    acc += std::complex<double>(out[k]) * std::polar(1.0, phase);
  }
  double amplitude = std::abs(acc) / static_cast<double>(out.size());
  double gain_db = 20 * std::log10(amplitude / kAmplitude);
  EXPECT_LT(std::abs(gain_db), 0.5) << "tone at " << tone << " Hz";
}

class Stopband : public testing::TestWithParam<ToneCase> {};

TEST_P(Stopband, ToneComesOutAtLeastSixtyDecibelsDown) {
  const auto [rate, fraction] = GetParam();
  const double tone = fraction * rate;
  std::vector<Sample> out = resample_tone(rate, tone);
  ASSERT_GT(out.size(), 1000u);
  double power = 0;
  for (const Sample& s : out) power += std::norm(std::complex<double>(s));
  power /= static_cast<double>(out.size());
  double level_db = 10 * std::log10(power / (kAmplitude * kAmplitude) + 1e-30);
  EXPECT_LT(level_db, -kMinStopbandDb) << "tone at " << tone << " Hz";
}

// 1 000 003, 225 001 and 300 001 S/s have no small ratio to any receiver rate: the two stages
// with the fractional phases; 1 310 720 S/s the largest exact stage (512 phases).
constexpr std::uint32_t kRates[] = {250000,  1024000, 2048000, 2400000, 3200000,
                                    1000003, 225001,  300001,  1310720};

std::vector<ToneCase> cases(std::initializer_list<double> fractions) {
  std::vector<ToneCase> v;
  for (std::uint32_t r : kRates)
    for (double f : fractions) v.push_back({r, f});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Rates, Passband,
                         testing::ValuesIn(cases({0.013, -0.2, 0.3, kPassbandFraction - 0.01,
                                                  -(kPassbandFraction - 0.01)})),
                         case_name);
INSTANTIATE_TEST_SUITE_P(Rates, Stopband,
                         testing::ValuesIn(cases({kStopbandFraction, -kStopbandFraction, 0.55, -0.7,
                                                  0.9, 1.3, -1.25})),
                         case_name);

}  // namespace
}  // namespace norva::dsp

namespace norva::dsp {
namespace {

// The polyphase stage against its definition: upsample by interp (zeros between samples),
// filter with the prototype scaled to gain interp, keep every decim-th output. Random input
// in pieces of uneven length, some shorter than the filter, some empty.
TEST(PolyphaseFir, EqualsUpsampleFilterDecimateInAnyPieces) {
  struct Ratio {
    unsigned interp, decim, taps;
  };
  for (const Ratio r : {Ratio{3, 10, 66}, Ratio{1, 2, 19}, Ratio{5, 3, 40}, Ratio{4, 4, 24}}) {
    std::vector<float> prototype(r.taps);
    for (unsigned k = 0; k < r.taps; ++k)
      prototype[k] = 1.0f + 0.5f * std::sin(0.7f * static_cast<float>(k));
    double sum = 0;
    for (float h : prototype) sum += h;
    const double scale = r.interp / sum;

    std::vector<std::complex<float>> in(5000);
    std::uint32_t seed = 12345;
    auto next = [&] {
      seed = seed * 1664525u + 1013904223u;
      return static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    };
    for (auto& x : in) x = {next(), next()};

    PolyphaseFir fir(r.interp, r.decim, prototype);
    std::vector<std::complex<float>> out;
    for (std::size_t at = 0, piece = 0; at < in.size(); at += piece, piece = (piece * 7 + 3) % 613)
      fir.process(std::span(in).subspan(at, std::min(piece, in.size() - at)), out);

    // Output n sits at upsampled time t = n * decim; only every interp-th upsampled sample
    // is non-zero.
    const std::size_t expected_count = (in.size() * r.interp + r.decim - 1) / r.decim;
    ASSERT_NEAR(static_cast<double>(out.size()), static_cast<double>(expected_count), 1.0)
        << r.interp << "/" << r.decim;
    for (std::size_t n = 0; n < out.size(); ++n) {
      const std::size_t t = n * r.decim;
      std::complex<double> y = 0;
      for (std::size_t k = 0; k < r.taps && k <= t; ++k) {
        if ((t - k) % r.interp != 0) continue;
        y += std::complex<double>(in[(t - k) / r.interp]) * (prototype[k] * scale);
      }
      ASSERT_NEAR(out[n].real(), y.real(), 1e-5) << r.interp << "/" << r.decim << " n=" << n;
      ASSERT_NEAR(out[n].imag(), y.imag(), 1e-5) << r.interp << "/" << r.decim << " n=" << n;
    }
  }
}

}  // namespace
}  // namespace norva::dsp
