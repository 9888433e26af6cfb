// The Goertzel bank must equal the plain one-frequency evaluation bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include "decoder/detector_context.h"
#include "decoder/goertzel.h"
#include "signal_gen.h"

namespace {

using dialwatch::BankKernel;

// Compares the raw bytes, so 0.0 and -0.0 count as different. A single rounding difference
// anywhere fails the test.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Kinds 0 to 3 give noise, a 1000 Hz sine, a DTMF key and an extreme-value mix. Kind 4 plants an
// infinity, and any higher kind plants a NaN.
std::vector<float> test_block(int kind, std::size_t n) {
  switch (kind) {
    case 0: return testaudio::noise(0.5, n, n + 7);
    case 1: return testaudio::sine(1000.0, 0.5, 48000.0, n, 3);
    case 2: return testaudio::dtmf_key('7', 0.3, 8000.0, n);
    case 3: {  // wide dynamic range, signed zeros and denormals
      std::vector<float> b = testaudio::noise(1.0, n, 99);
      for (std::size_t i = 0; i < n; ++i) {
        // The overrides are applied in order, so a later rule wins. Sample 0 ends as 1e-40f, which
        // is subnormal as a float.
        if (i % 5 == 0) b[i] *= 3e30f;
        if (i % 7 == 0) b[i] = -0.0f;
        if (i % 11 == 0) b[i] = 1e-40f;
      }
      return b;
    }
    default: {  // non-finite samples
      std::vector<float> b = testaudio::noise(0.1, n, 5);
      // For n = 1 the planted value lands in the only sample.
      b[n / 2] = (kind == 4) ? std::numeric_limits<float>::infinity()
                             : std::numeric_limits<float>::quiet_NaN();
      return b;
    }
  }
}

// Each supported kernel's bank output must match the scalar goertzel_power exactly. Any kernel
// change that reorders or fuses the arithmetic fails this test.
TEST(GoertzelBank, EqualsPlainEvaluationBitForBitOnEveryKernel) {
  // At 40 S/s nearly every frequency lies above the 20 Hz Nyquist limit.
  const double rates[] = {48000.0, 44100.0, 8000.0, 40.0};
  const std::size_t lengths[] = {1, 2, 3, 7, 200, 1102, 1200};
  std::size_t checked = 0;
  for (const BankKernel kernel :
       {BankKernel::sse2, BankKernel::avx2, BankKernel::avx512, BankKernel::automatic}) {
    if (!dialwatch::bank_kernel_supported(kernel)) continue;
    for (const double rate : rates) {
      const dialwatch::RateTables tables(rate);
      // Every frequency the detectors use, plus odd ones the fine pass computes directly.
      std::vector<double> freqs(tables.dtmf_freqs().begin(), tables.dtmf_freqs().end());
      freqs.insert(freqs.end(), tables.coarse_freqs().begin(), tables.coarse_freqs().end());
      // These add negative, zero and near-3500 Hz frequencies, and also rate / 2.
      for (double f = -20.0; f <= 20.0; f += 2.0) freqs.push_back(f);
      for (double f = 3481.0; f <= 3521.0; f += 2.0) freqs.push_back(f);
      freqs.push_back(rate / 2.0);
      freqs.push_back(123.456);
      // Even without the DTMF frequencies, 166 coarse + 21 + 21 + 2 + 80 = 290 coefficients.
      for (int extra = 0; extra < 80; ++extra)
        freqs.push_back(180.0 + 2.0 * extra);  // > 256 in all
      std::vector<double> coeffs(freqs.size());
      for (std::size_t k = 0; k < freqs.size(); ++k) coeffs[k] = tables.coeff_for(freqs[k]);

      for (const std::size_t n : lengths) {
        for (int kind = 0; kind < 6; ++kind) {
          const std::vector<float> block = test_block(kind, n);
          // Widening float to double is exact, so the bank and the reference see the same sample
          // values.
          const std::vector<double> block_d(block.begin(), block.end());
          // Several bank sizes, so every group and tail shape is used.
          for (const std::size_t count : {std::size_t{1}, std::size_t{3}, std::size_t{8},
                                          std::size_t{21}, std::size_t{166}, freqs.size()}) {
            std::vector<double> powers(count);
            dialwatch::goertzel_bank(block_d, std::span(coeffs).first(count), powers, kernel);
            for (std::size_t k = 0; k < count; ++k) {
              const double ref = dialwatch::goertzel_power(block, freqs[k], rate);
              // NaN results are accepted on both sides as a pair, since their bit patterns may
              // differ.
              ASSERT_TRUE(same_bits(ref, powers[k]) || (std::isnan(ref) && std::isnan(powers[k])))
                  << "kernel " << static_cast<int>(kernel) << " rate " << rate << " n " << n
                  << " kind " << kind << " f " << freqs[k] << ": " << ref << " vs " << powers[k];
              ++checked;
            }
          }
        }
      }
    }
  }
  // This guards against the loops silently doing nothing.
  EXPECT_GT(checked, 100000u);
}

TEST(GoertzelBank, TablesHoldTheCoefficientOfEachFrequency) {
  const dialwatch::RateTables tables(44100.0);
  // Every integer frequency from 150 to 3600 Hz is checked, which includes frequencies that are
  // not on the coarse grid.
  for (double f = 150.0; f <= 3600.0; f += 1.0) {
    EXPECT_TRUE(same_bits(tables.coeff_for(f), dialwatch::goertzel_coefficient(f, 44100.0))) << f;
  }
  EXPECT_EQ(tables.coarse_freqs().front(), 200.0);
  EXPECT_EQ(tables.coarse_freqs().back(), 3500.0);
  // 200 to 3500 Hz with 166 entries fits a 20 Hz step: (3500 - 200) / 20 + 1 = 166.
  EXPECT_EQ(tables.coarse_freqs().size(), 166u);
}

TEST(GoertzelPower, SineGivesItsMeanSquare) {
  struct Case {
    double freq, amp;
  };
  for (const Case c : {Case{1000.0, 0.5}, Case{697.0, 0.3}, Case{1633.0, 1.0}}) {
    const std::vector<float> block = testaudio::sine(c.freq, c.amp, 48000.0, 1200);
    // The power is normalised to the mean square. Amplitude 0.5 must give 0.125, within 0.00125.
    EXPECT_NEAR(dialwatch::goertzel_power(block, c.freq, 48000.0), c.amp * c.amp / 2.0,
                c.amp * c.amp * 0.01);
    // Far from the analysed frequency almost nothing remains.
    EXPECT_LT(dialwatch::goertzel_power(block, c.freq + 400.0, 48000.0), c.amp * c.amp * 0.001);
  }
}

TEST(GoertzelPower, FollowsTheRecurrenceStepByStep) {
  const std::vector<float> block{0.25f, -0.5f, 1.0f};
  // c = 2 cos(2π · 1000 / 8000) = 2 cos(π/4), which is √2.
  const double c = 2.0 * std::cos(2.0 * std::numbers::pi * 1000.0 / 8000.0);
  double s1 = 0.0, s2 = 0.0;
  for (const float x : block) {
    const double s = static_cast<double>(x) + c * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  // The power is 2(s1² + s2² − c·s1·s2) / N², with N = 3 samples. Bit equality requires
  // goertzel_power to evaluate this exact expression in double.
  const double expected = 2.0 * (s1 * s1 + s2 * s2 - c * s1 * s2) / (3.0 * 3.0);
  EXPECT_TRUE(same_bits(dialwatch::goertzel_power(block, 1000.0, 8000.0), expected));
}

}  // namespace
