// norva-sweep's plan: the FFT length for the bin width, rows that tile the range exactly once
// and never pass STOP, every row bin away from its hop's DC and inside the usable band, hops
// tuned inside the receivers' range, and the split into scan lists.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "sweep_plan.h"

namespace {

using norva::sweep::make_plan;
using norva::sweep::scan_list_starts;

constexpr double kFoot = 50e6;  // the receivers' lowest frequency

TEST(SweepPlan, RowsTileTheRangeAwayFromEveryHopsDc) {
  struct Case {
    double start, stop, rate, max_bin;
    size_t fft, guard, hops, last_bins;
  } cases[] = {
      {400e6, 1100e6, 20e6, 100e3, 256, 2, 96, 30},        // 8960 bins in rows of 94
      {400e6, 407.34375e6, 20e6, 100e3, 256, 2, 1, 94},    // exactly one row
      {400e6, 407.35375e6, 20e6, 100e3, 256, 2, 1, 94},    // 10 kHz more: no row past STOP
      {400e6, 407.3437496e6, 20e6, 100e3, 256, 2, 1, 94},  // 0.4 Hz short: no hop lost
      {400e6, 407.3437504e6, 20e6, 100e3, 256, 2, 1, 94},  // 0.4 Hz past: no hop added
      {100e6, 101e6, 10e6, 1e3, 16384, 9, 1, 1638},        // 610.35 Hz bins, a wider guard
      {100e6, 200e6, 8e6, 500e3, 16, 2, 50, 4},            // the shortest FFT
      {50e6, 60e6, 20e6, 100e3, 256, 2, 2, 34},            // the range's foot: first row below
      {6880e6, 6900e6, 20e6, 100e3, 256, 2, 3, 68},        // the range's top
      {400e6, 401e6, 20e6, 1, 262144, 132, 1, 13107},      // the finest bin: the longest FFT
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + ":" + std::to_string(c.stop));
    const auto plan = make_plan(c.start, c.stop, c.rate, c.max_bin, kFoot);
    EXPECT_EQ(plan.fft_size, c.fft);
    EXPECT_EQ(plan.guard_bins, c.guard);
    EXPECT_EQ(plan.hop_bins, plan.fft_size * 3 / 8 - plan.guard_bins);
    ASSERT_EQ(plan.hops.size(), c.hops);
    EXPECT_EQ(plan.hops.back().bins, c.last_bins);
    const long n = static_cast<long>(plan.fft_size);
    double at = c.start;
    for (const auto& hop : plan.hops) {
      EXPECT_DOUBLE_EQ(hop.low_hz, at);  // each row starts where the one before ends
      at += static_cast<double>(hop.bins) * plan.bin_hz;
      EXPECT_GE(static_cast<double>(hop.tune_hz), kFoot);
      EXPECT_LE(static_cast<double>(hop.tune_hz), 6900e6);
      // The tuned frequency is where the offsets say, and every row bin lies at least the
      // guard from it and inside the usable 75 % of the band.
      EXPECT_NEAR(static_cast<double>(hop.tune_hz),
                  hop.low_hz - static_cast<double>(hop.first_offset) * plan.bin_hz, 0.5);
      for (size_t j : {size_t{0}, hop.bins - 1}) {
        const long offset = hop.first_offset + static_cast<long>(j);
        EXPECT_GE(std::labs(offset), static_cast<long>(plan.guard_bins));
        EXPECT_LE(std::labs(offset), n * 3 / 8);
        EXPECT_EQ(plan.fft_bin(hop, j), static_cast<size_t>((offset + n) % n));
      }
    }
    EXPECT_LE(at, c.stop + 0.5);
    EXPECT_GT(at, c.stop - plan.bin_hz);
    EXPECT_EQ(plan.total_bins(), static_cast<size_t>(std::llround((at - c.start) / plan.bin_hz)));
  }
}

TEST(SweepPlan, ARangeNarrowerThanOneBinHasNoHop) {
  EXPECT_TRUE(make_plan(400e6, 400.05e6, 20e6, 100e3, kFoot).hops.empty());
}

TEST(SweepPlan, FinestBinIsTheLongestFft) {
  EXPECT_DOUBLE_EQ(norva::sweep::finest_bin_hz(20e6), 20e6 / 262144);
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
  EXPECT_EQ(norva::sweep::settling_samples(20e6), 2000u);
  EXPECT_EQ(norva::sweep::settling_samples(12.5e6), 1250u);
}

}  // namespace
