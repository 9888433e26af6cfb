// norva-sweep's plan: the FFT length for the bin width, hops spaced by the usable band that
// tile the range exactly once, the row bins' place in the FFT, and the split into scan lists.
#include <gtest/gtest.h>

#include <numeric>

#include "sweep_plan.h"

namespace {

using norvasweep::make_plan;
using norvasweep::scan_list_starts;

TEST(SweepPlan, BinsHopsAndTiling) {
  struct Case {
    double start, stop, rate, max_bin;
    size_t fft, hops, last_bins;
  } cases[] = {
      {400e6, 1100e6, 20e6, 100e3, 256, 47, 128},  // 700 MHz in 15 MHz hops, 10 MHz left
      {400e6, 415e6, 20e6, 100e3, 256, 1, 192},    // exactly one hop
      {400e6, 415.01e6, 20e6, 100e3, 256, 2, 1},   // a sliver more: one bin in a second hop
      {100e6, 101e6, 10e6, 1e3, 16384, 1, 1639},   // narrow bins: 610.35 Hz
      {100e6, 200e6, 8e6, 500e3, 16, 17, 8},       // the shortest FFT: 6 MHz hops
  };
  for (const Case& c : cases) {
    const auto plan = make_plan(c.start, c.stop, c.rate, c.max_bin);
    EXPECT_EQ(plan.fft_size, c.fft) << c.start << ":" << c.stop;
    EXPECT_LE(plan.bin_hz, c.max_bin);
    EXPECT_EQ(plan.hop_bins, plan.fft_size * 3 / 4);
    ASSERT_EQ(plan.hops.size(), c.hops);
    EXPECT_EQ(plan.hops.back().bins, c.last_bins);
    // Each hop starts where the one before ends; together they reach STOP, less than a bin past.
    double at = c.start;
    for (const auto& hop : plan.hops) {
      EXPECT_DOUBLE_EQ(hop.low_hz, at);
      at += static_cast<double>(hop.bins) * plan.bin_hz;
      // Tuned to the middle of a full hop: the DC bin is row bin U/2.
      EXPECT_NEAR(static_cast<double>(hop.tune_hz),
                  hop.low_hz + static_cast<double>(plan.hop_bins / 2) * plan.bin_hz, 0.5);
    }
    EXPECT_GE(at, c.stop - 1e-3);
    EXPECT_LT(at, c.stop + plan.bin_hz);
  }
}

TEST(SweepPlan, RowBinsMapToTheFftAroundTheTunedFrequency) {
  const auto plan = make_plan(400e6, 1100e6, 20e6, 100e3);  // N 256, U 192
  EXPECT_EQ(plan.dc_row_bin(), 96u);
  EXPECT_EQ(plan.fft_bin(96), 0u);    // the tuned frequency
  EXPECT_EQ(plan.fft_bin(97), 1u);    // one bin above
  EXPECT_EQ(plan.fft_bin(95), 255u);  // one below, at the top in FFTW's order
  EXPECT_EQ(plan.fft_bin(0), 256u - 96u);
  EXPECT_EQ(plan.fft_bin(191), 95u);
}

TEST(SweepPlan, ScanListsOfAtMost256AndAtLeast2) {
  struct Case {
    size_t hops;
    std::vector<size_t> starts;
  } cases[] = {{2, {0}},        {256, {0}},      {257, {0, 128}},
               {260, {0, 130}}, {512, {0, 256}}, {513, {0, 171, 342}}};
  for (const Case& c : cases) {
    EXPECT_EQ(scan_list_starts(c.hops), c.starts) << c.hops;
  }
}

TEST(SweepPlan, SettlingIs100MicrosecondsOfSamples) {
  EXPECT_EQ(norvasweep::settling_samples(20e6), 2000u);
  EXPECT_EQ(norvasweep::settling_samples(12.5e6), 1250u);
}

}  // namespace
