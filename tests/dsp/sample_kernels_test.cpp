// Every variant of the server's sample loops this processor can run, against the plain
// reference: the polyphase filter (exact and fractional phases, windows of every tail
// length) within float rounding, the 8-bit conversion byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "dsp/sample_kernels.h"

namespace norva::dsp {
namespace {

std::string variant_name(const testing::TestParamInfo<SampleKernels>& info) {
  return info.param.name;
}

// Deterministic values in [-1, 1).
struct Noise {
  std::uint32_t seed = 12345;
  float next() {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
  }
};

class FilterVariant : public testing::TestWithParam<SampleKernels> {};

TEST_P(FilterVariant, MatchesTheReferenceForEveryShapeOfRun) {
  struct Shape {
    unsigned phase_count;
    std::uint64_t interp, decim;
    std::size_t taps;  // per phase: a whole number of vector steps or not
  };
  const Shape shapes[] = {{3, 3, 10, 16}, {1, 1, 14, 96}, {32, 32, 125, 176},
                          {4, 4, 4, 1},   {5, 5, 3, 23},  {1024, 1000003, 8000000, 40}};
  Noise noise;
  for (const Shape& s : shapes) {
    std::vector<std::vector<float>> phases(s.phase_count, std::vector<float>(2 * s.taps));
    for (auto& p : phases)
      for (std::size_t k = 0; k < s.taps; ++k) p[2 * k] = p[2 * k + 1] = noise.next();
    std::vector<std::complex<float>> samples(3000);
    for (auto& x : samples) x = {noise.next(), noise.next()};
    const std::size_t room = samples.size() * s.interp / s.decim + 4;
    std::vector<std::complex<float>> fast(room), slow(room);
    PolyphaseRun a{phases.data(),  s.phase_count,  s.taps,     s.interp, s.decim,
                   samples.data(), samples.size(), s.taps - 1, 0,        fast.data()};
    PolyphaseRun b = a;
    b.out = slow.data();
    const std::size_t n = GetParam().filter(a);
    ASSERT_EQ(n, reference::filter(b)) << s.interp << "/" << s.decim;
    EXPECT_EQ(a.next, b.next);
    EXPECT_EQ(a.fraction, b.fraction);
    ASSERT_GT(n, 0u);
    for (std::size_t i = 0; i < n; ++i) {
      // The sum's rounding: a few float steps over the magnitude of its terms.
      const float bound = 1e-6f * static_cast<float>(s.taps) + 1e-6f;
      ASSERT_NEAR(fast[i].real(), slow[i].real(), bound) << s.interp << "/" << s.decim << " " << i;
      ASSERT_NEAR(fast[i].imag(), slow[i].imag(), bound) << s.interp << "/" << s.decim << " " << i;
    }
  }
}

class ByteVariant : public testing::TestWithParam<SampleKernels> {};

TEST_P(ByteVariant, GivesTheReferenceBytesForEveryValueAndLength) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> in = {0.0f, -0.0f, 1.0f, -1.0f, 2.0f, -2.0f, inf, -inf, nan, -nan,
                           // halves: 127.5 + 127.5x = k + 0.5
                           1.0f / 255.0f, -1.0f / 255.0f, 3.0f / 255.0f, 0.5f, -0.5f,
                           std::nextafter(1.0f, 0.0f), std::nextafter(-1.0f, 0.0f), 1e-30f};
  Noise noise;
  for (int k = 0; k < 5000; ++k) in.push_back(1.1f * noise.next());
  // Every length up to a few vector steps, so each tail is taken.
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{4},
                        std::size_t{7}, std::size_t{9}, std::size_t{17}, in.size()}) {
    for (std::size_t start = 0; start + n <= in.size() && start < 4; ++start) {
      std::vector<std::uint8_t> fast(n + 1, 0xAA), slow(n + 1, 0xAA);
      GetParam().to_bytes(in.data() + start, n, fast.data());
      reference::to_bytes(in.data() + start, n, slow.data());
      ASSERT_EQ(fast, slow) << "length " << n << " from " << start;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, FilterVariant, testing::ValuesIn(sample_kernels()),
                         variant_name);
INSTANTIATE_TEST_SUITE_P(Variants, ByteVariant, testing::ValuesIn(sample_kernels()), variant_name);

TEST(SampleKernels, TheReferenceIsAlwaysListedAndTheServerUsesTheFirst) {
  ASSERT_FALSE(sample_kernels().empty());
  EXPECT_EQ(std::string(sample_kernels().back().name), "reference");
  EXPECT_EQ(&chosen_kernels(), &sample_kernels().front());
}

}  // namespace
}  // namespace norva::dsp
