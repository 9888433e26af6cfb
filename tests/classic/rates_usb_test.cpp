// Sample rates, filters, gains and clock source against the emulated receiver.
#include "classic_usb.h"

using namespace norva_test;

// For every table rate, the divider is written to multisynth blocks 58 and 66, then the board word
// is sent. The board filter bits, the cached filter index and MAX2830 registers 8 and 7 must
// follow.
TEST_F(ClassicUsbTest, EveryRateProgramsSampleClockAndFilters) {
  const struct {
    double rate;
    uint32_t p1;
    uint16_t lpf_bits;  // board word bits 7..6
    int lpf_index;
    // P1 is 128 × divider − 512, the Si5351 integer form, so divider 25 for 32 MHz gives 0x0A80.
    // max8 carries the coarse index and max7 the fine index in their low bits, so 32 MHz with
    // coarse 2 and fine 0 gives 0x3022 and 0x1020.
    uint16_t max8, max7;
  } cases[] = {
      {80e6, 0x0300, 0x40, 2, 0x3023, 0x1024}, {50e6, 0x0600, 0x40, 2, 0x3023, 0x1024},
      {40e6, 0x0800, 0x40, 2, 0x3022, 0x1023}, {32e6, 0x0A80, 0x80, 1, 0x3022, 0x1020},
      {25e6, 0x0E00, 0x80, 1, 0x3021, 0x1024}, {20e6, 0x1200, 0x80, 1, 0x3020, 0x1023},
      {16e6, 0x1700, 0x00, 0, 0x3020, 0x1020}, {12.5e6, 0x1E00, 0x00, 0, 0x3020, 0x1020},
      {10e6, 0x2600, 0x00, 0, 0x3020, 0x1020}, {8e6, 0x3000, 0x00, 0, 0x3020, 0x1020},
  };
  open_receiver();
  for (const auto& c : cases) {
    double actual = 0;
    rx->clear_log();
    ASSERT_EQ(norva_rx_set_samplerate(dev, c.rate, &actual), 0);
    EXPECT_EQ(actual, c.rate);
    // The rate is cached in the record as well as returned through actual.
    EXPECT_EQ(dev->sample_rate_hz, c.rate);
    const auto log = sent();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0], integer_block(58, c.p1)) << c.rate;
    EXPECT_EQ(log[1], integer_block(66, c.p1)) << c.rate;
    EXPECT_EQ(log[2].request, NORVA_REQ_DEV_GPO);  // the board filter is sent every time
    const auto s = board();
    EXPECT_EQ(s.si5351c[61], (c.p1 >> 8) & 0xFF) << c.rate;  // multisynth 2, P1 bits 15..8
    EXPECT_EQ(s.si5351c[69], (c.p1 >> 8) & 0xFF) << c.rate;  // multisynth 3
    EXPECT_EQ(s.board_gpo & 0xC0, c.lpf_bits) << c.rate;
    EXPECT_EQ(dev->lpf_index, c.lpf_index) << c.rate;
    EXPECT_EQ(s.max2830[8], c.max8) << c.rate;
    EXPECT_EQ(s.max2830[7], c.max7) << c.rate;
  }
}

// The same nearest-entry rule as the pure tests: 45 MHz ties and goes to 50 MHz, and 14.25 MHz
// goes to 16 MHz.
TEST_F(ClassicUsbTest, RateRequestsMatchToTheNearestEntry) {
  open_receiver();
  double actual = 0;
  ASSERT_EQ(norva_rx_set_samplerate(dev, 45e6, &actual), 0);
  EXPECT_EQ(actual, 50e6);
  ASSERT_EQ(norva_rx_set_samplerate(dev, 1e9, &actual), 0);
  EXPECT_EQ(actual, 80e6);
  // A null actual pointer is accepted; the chosen rate is still cached.
  ASSERT_EQ(norva_rx_set_samplerate(dev, 14.25e6, nullptr), 0);
  EXPECT_EQ(dev->sample_rate_hz, 16e6);
}

// On revision 3.1, set_lpf sends one board word with 0xC0 in bits 7..6 and leaves the cached
// filter index as it was.
TEST_F(ClassicUsbTest, BoardFilterOnOtherRevisions) {
  rx->classic().set_info(0, std::string("3.1"));
  open_and_clear();
  const int32_t lpf = dev->lpf_index;
  ASSERT_EQ(norva_rx_set_lpf(dev, 5e6), 0);
  EXPECT_EQ(sent(), std::vector<Req>{gpo(0x1FD9)});
  EXPECT_EQ(dev->lpf_index, lpf);
}

// After opening, the filter sits at coarse 1, fine 4, so the 23.5 MHz tie sends nothing. Then 33
// MHz changes only the coarse register, and 15 MHz (coarse 0 at factor 1.0, fine 2) changes both.
TEST_F(ClassicUsbTest, BandwidthWritesOnlyChangedFilterIndices) {
  open_and_clear();
  double actual = 0;
  ASSERT_EQ(norva_rx_set_bandwidth(dev, 23.5e6, &actual), 0);  // tie goes to 17 MHz: unchanged
  EXPECT_NEAR(actual, 18.7e6, 1e-3);
  EXPECT_TRUE(sent().empty());
  ASSERT_EQ(norva_rx_set_bandwidth(dev, 33e6, &actual), 0);
  EXPECT_NEAR(actual, 33e6, 1e-3);
  EXPECT_EQ(sent(), std::vector<Req>{max_reg(8, 0x3022)});
  rx->clear_log();
  ASSERT_EQ(norva_rx_set_bandwidth(dev, 15e6, nullptr), 0);
  EXPECT_EQ(sent(), (std::vector<Req>{max_reg(8, 0x3020), max_reg(7, 0x1022)}));
}

// Register 11 holds the LNA level in bits 6..5 and the VGA level in bits 4..0, so LNA 1 with VGA 5
// gives 0x20 | 0x05 = 0x25. Levels above range clamp (7 becomes 3, 40 becomes 31), and repeating a
// cached level sends nothing, so six calls make four writes.
TEST_F(ClassicUsbTest, GainsAreClampedAndCached) {
  open_and_clear();
  ASSERT_EQ(norva_rx_set_lna_gain(dev, 7), 0);
  EXPECT_EQ(dev->lna_level, 3);
  ASSERT_EQ(norva_rx_set_lna_gain(dev, 3), 0);
  ASSERT_EQ(norva_rx_set_vga_gain(dev, 40), 0);
  EXPECT_EQ(dev->vga_level, 31);
  ASSERT_EQ(norva_rx_set_vga_gain(dev, 31), 0);
  ASSERT_EQ(norva_rx_set_vga_gain(dev, 5), 0);
  ASSERT_EQ(norva_rx_set_lna_gain(dev, 1), 0);
  EXPECT_EQ(sent(), (std::vector<Req>{max_reg(11, 0x0060), max_reg(11, 0x007F), max_reg(11, 0x0065),
                                      max_reg(11, 0x0025)}));
  EXPECT_EQ(board().max2830[11], 0x0025);
}

// A stalled register write is printed but still returns 0, and the level is cached anyway, so
// asking for 2 again sends nothing.
TEST_F(ClassicUsbTest, FailedGainWriteIsReportedAndStillRecorded) {
  open_and_clear();
  rx->inject_fault(fault_on(NORVA_REQ_MAX2830, usbemu::FaultKind::kStall));
  int rc = -1;
  const std::string printed = capture_stdout([&] { rc = norva_rx_set_lna_gain(dev, 2); });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(printed, "norva_max2830_write_reg() err -4\n");
  EXPECT_EQ(dev->lna_level, 2);
  rx->clear_log();
  ASSERT_EQ(norva_rx_set_lna_gain(dev, 2), 0);
  EXPECT_TRUE(sent().empty());
}

// With a null count nothing is written, and with a null rates pointer only the count of 10 comes
// back. No call reaches the device.
TEST_F(ClassicUsbTest, SampleRateList) {
  open_and_clear();
  double rates[10] = {};
  unsigned count = 0;
  EXPECT_EQ(norva_rx_get_samplerates(dev, rates, nullptr), 0);
  EXPECT_EQ(rates[0], 0.0);
  EXPECT_EQ(norva_rx_get_samplerates(dev, nullptr, &count), 0);
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(norva_rx_get_samplerates(dev, rates, &count), 0);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(rates[i], norva_sample_rates[i]);
  EXPECT_TRUE(sent().empty());
}

// Clock source 1 clears bit 0x0200 (0x1F99 becomes 0x1D99) and 0 sets it again.
TEST_F(ClassicUsbTest, ClockSourceBitAndPassThroughResult) {
  open_and_clear();
  EXPECT_EQ(norva_rx_set_clk_source(dev, 1), 0);
  EXPECT_EQ(board().board_gpo, 0x1D99);
  EXPECT_EQ(norva_rx_set_clk_source(dev, 0), 0);
  EXPECT_EQ(board().board_gpo, 0x1F99);
  rx->inject_fault(fault_on(NORVA_REQ_DEV_GPO, usbemu::FaultKind::kStall));
  // 2 is treated as non-zero, as 1 is. The stall's libusb code is returned unchanged.
  EXPECT_EQ(norva_rx_set_clk_source(dev, 2), LIBUSB_ERROR_PIPE);
  EXPECT_EQ(dev->board_gpo, 0x1D99);  // stored all the same
}
