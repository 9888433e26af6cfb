// Band plan, rate table and filter choices, without USB.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "norva.h"
#include "rates.h"
#include "tuning.h"

using namespace norva::tuning;
using namespace norva::rates;

// Every cell of all 11 rows is compared. Column 0 is the row index and columns 1 and 2 are the
// band's bounds in MHz, as the band choice cases below rely on.
TEST(BandPlan, TableRows) {
  const int32_t expected[11][9] = {
      {0, 50, 2200, 1, 1, 2350, 1, 1, 1},    {1, 2200, 2300, 1, 2, 2450, 1, 1, 1},
      {2, 2300, 2550, 0, 0, 0, 0, 0, 0},     {3, 2550, 3000, 2, 1, 2350, 1, 2, 0},
      {4, 3000, 3100, 2, 1, 2350, 1, 2, 0},  {5, 3100, 3200, 2, 2, 2450, 1, 2, 0},
      {6, 3200, 3400, 2, 1, 2350, 1, 2, 0},  {7, 3400, 3600, 2, 2, 2450, 1, 2, 0},
      {8, 3600, 4000, 2, 1, 2350, 1, 2, 0},  {9, 4000, 4800, 2, 2, 2450, 1, 2, 0},
      {10, 4800, 6900, 2, 1, 2350, 1, 2, 0},
  };
  for (int b = 0; b < 11; ++b) {
    for (int c = 0; c < 9; ++c) EXPECT_EQ(norva_rx_bands[b][c], expected[b][c]) << b << "," << c;
  }
}

TEST(BandPlan, BandChoiceFromWholeMegahertz) {
  const struct {
    double hz;
    int band;
  } cases[] = {
      {49499900.0, -1},   {49500000.0, 0},    {100e6, 0},
      {2200e6, 0},        {2200.5e6, 1},      {2300400000.0, 1},
      {2300500000.0, 2},  {2550e6, 2},        {2550.6e6, 3},
      {3000e6, 3},        {3000.5e6, 4},      {3100e6, 4},
      {3200e6, 5},        {3400e6, 6},        {3600e6, 7},
      {4000e6, 8},        {4800e6, 9},        {5800e6, 10},
      {6900400000.0, 10}, {6900500000.0, -1}, {0.0, -1},
      {-1e9, -1},         {1e30, -1},         {std::numeric_limits<double>::quiet_NaN(), -1},
  };
  // whole_mhz rounds to the nearest megahertz with halves going up: 49.5 MHz becomes 50, which is
  // band 0, and 2200.5 MHz becomes 2201, which is band 1. A band holds its upper bound, so 3200
  // MHz is band 5. Zero, negative, huge and NaN inputs find no band (-1).
  for (const auto& c : cases) EXPECT_EQ(band_for_mhz(whole_mhz(c.hz)), c.band) << c.hz;
}

TEST(BandPlan, BoardWordOfEachPath) {
  // From the open word 0x1F0C: switch pattern and IF path select replaced, the rest kept.
  EXPECT_EQ(gpo_for_band(0x1F0C, 0), 0x1F19);  // path 1 = 1001, IF 1 = bit 4
  EXPECT_EQ(gpo_for_band(0x1F0C, 1), 0x1F29);  // IF 2 = bit 5
  // Band 2's row has path 0 and IF 0. The low pattern clears to 0000 and bit 13 is set, giving
  // 0x1F00 | 0x2000.
  EXPECT_EQ(gpo_for_band(0x1F0C, 2), 0x3F00);  // path 0 = 0000, IF 0 = bit 13
  // Starting from 0x3F00, bit 13 is cleared and IF 1 (bit 4) and pattern 0110 are added: 0x1F00 |
  // 0x10 | 0x06 = 0x1F16.
  EXPECT_EQ(gpo_for_band(0x3F00, 3), 0x1F16);  // path 2 = 0110
  // Band 9 is path 2 with IF 2. Pattern 1001 and bit 4 are removed, and 0110 and bit 5 are added,
  // giving 0x1F26.
  EXPECT_EQ(gpo_for_band(0x1F19, 9), 0x1F26);
}

TEST(Rates, Tables) {
  const double rates[10] = {80e6, 50e6, 40e6, 32e6, 25e6, 20e6, 16e6, 12.5e6, 10e6, 8e6};
  const int32_t dividers[10] = {10, 16, 20, 25, 32, 40, 50, 64, 80, 100};
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(norva_sample_rates[i], rates[i]);
    EXPECT_EQ(norva_p1s[i], dividers[i]);
    // Each rate is 800 MHz divided by its divider, for example 800e6 / 64 = 12.5e6.
    EXPECT_EQ(800e6 / dividers[i], rates[i]);
  }
}

TEST(Rates, NearestRate) {
  const struct {
    double hz;
    int index;
  } cases[] = {
      {65e6, 0}, {1e9, 0},       {45e6, 1}, {14250000.0, 6},
      {25e6, 4}, {0.0, 9},       {-5.0, 9}, {std::numeric_limits<double>::quiet_NaN(), 0},
      {9e6, 8},  {8999999.0, 9},
  };
  // Ties go to the earlier, higher entry. 45 MHz lies 5 MHz from both 50 and 40 and picks 50
  // (index 1), and 14.25 MHz lies 1.75 MHz from both 16 and 12.5 and picks 16. NaN gives index 0.
  for (const auto& c : cases)
    EXPECT_EQ(nearest_index(norva_sample_rates, 10, c.hz), c.index) << c.hz;
}

TEST(Rates, FiltersOfEveryRate) {
  const struct {
    double rate;
    int lpf;
    int coarse, fine;
    double bw;
  } cases[] = {
      {80e6, 2, 3, 4, 39.6e6}, {50e6, 2, 3, 4, 39.6e6},   {40e6, 2, 2, 3, 31.5e6},
      {32e6, 1, 2, 0, 27.0e6}, {25e6, 1, 1, 4, 18.7e6},   {20e6, 1, 0, 3, 15.75e6},
      {16e6, 0, 0, 0, 13.5e6}, {12.5e6, 0, 0, 0, 13.5e6}, {10e6, 0, 0, 0, 13.5e6},
      {8e6, 0, 0, 0, 13.5e6},
  };
  for (const auto& c : cases) {
    // The filter target is 80% of the rate. For 25 MHz this is 20 MHz, which gives board filter 1
    // and coarse 1 at fine 4, or 18.7 MHz.
    const double target = 0.8 * c.rate;
    EXPECT_EQ(board_lpf_index(target), c.lpf) << c.rate;
    const auto choice = choose_bandwidth(target);
    EXPECT_EQ(choice.coarse, c.coarse) << c.rate;
    EXPECT_EQ(choice.fine, c.fine) << c.rate;
    EXPECT_NEAR(choice.bandwidth_hz, c.bw, 1e-3) << c.rate;
  }
}

TEST(Rates, BandwidthTies) {
  auto c = choose_bandwidth(23.5e6);  // tie 17 / 30 MHz goes to 17 MHz
  EXPECT_EQ(c.coarse, 1);
  EXPECT_EQ(c.fine, 4);
  EXPECT_NEAR(c.bandwidth_hz, 18.7e6, 1e-3);
  // 33 MHz is coarse 2 (30 MHz) at fine 4, a factor of 1.1. Fine 3 would give only 31.5 MHz.
  c = choose_bandwidth(33e6);
  EXPECT_EQ(c.coarse, 2);
  EXPECT_EQ(c.fine, 4);
}
