// Tuning across the band plan and direct sampling, against the emulated receiver.
#include "classic_usb.h"

using namespace norva_test;

namespace {

// One tuning example: the requested frequency, then what the device must hold afterwards: band
// index, reported frequency, board word, CLK0 control, RFFC507x register 21, MAX2830 registers 3
// and 4, and IQ order.
struct TuneCase {
  double hz;
  int band;
  // A value of 0.0 means the row skips the comparison with the reported frequency and only checks
  // that it equals the stored tuned_hz.
  double reported;
  uint16_t gpo;         // board word after tuning from the open state (0x1F99)
  uint8_t clk0;         // Si5351C CLK0 control
  uint16_t rffc21;      // RFFC507x register 21
  uint16_t max3, max4;  // MAX2830 synthesizer registers
  // Expected dev->iq_order. The rows give 1 for band 0 and for 2300.4 MHz in band 1, and 0 for the
  // rest.
  int iq_order;
};

}  // namespace

TEST_F(ClassicUsbTest, TuningExamplesSetTheChipsAndReportTheActualFrequency) {
  // The 2300.4 and 2300.5 MHz rows sit on either side of the boundary between bands 1 and 2. 49.5
  // MHz and 6900.4 MHz are the outermost accepted frequencies, just inside the values the refusal
  // test uses.
  const TuneCase cases[] = {
      {433920000.0, 0, 433919996.463248, 0x1F99, 0x4D, 0xE000, 0x0075, 0x2000, 1},
      {2400000000.0, 2, 2400000000.0, 0x3F80, 0xCD, 0xA000, 0x0078, 0x0000, 0},
      {3000000000.0, 3, 2999999999.536752, 0x1F96, 0x4D, 0xE000, 0x0075, 0x2000, 0},
      {5800000000.0, 10, 5799999999.536753, 0x1F96, 0x4D, 0xE000, 0x0075, 0x2000, 0},
      {2300400000.0, 1, 0.0, 0x1FA9, 0x4D, 0xE000, 0x007A, 0x2000, 1},
      {2300500000.0, 2, 0.0, 0x3F80, 0xCD, 0xA000, 0x2673, 0x0199, 0},
      {49500000.0, 0, 49499997.463248, 0x1F99, 0x4D, 0xE000, 0x0075, 0x2000, 1},
      {6900400000.0, 10, 0.0, 0x1F96, 0x4D, 0xE000, 0x0075, 0x2000, 0},
  };
  open_receiver();
  for (const auto& c : cases) {
    double actual = 0;
    // ASSERT_EQ inside the lambda returns only from the lambda, so a failed call still lets the
    // checks below run for this case.
    capture_stdout([&] { ASSERT_EQ(norva_rx_set_frequency(dev, c.hz, &actual), 0); });
    if (c.reported != 0.0) {
      EXPECT_NEAR(actual, c.reported, 1e-6) << c.hz;
    }
    // Exact equality: the out-parameter receives the same double the device keeps as tuned_hz.
    EXPECT_EQ(actual, dev->tuned_hz);
    EXPECT_EQ(dev->band, c.band) << c.hz;
    EXPECT_EQ(dev->iq_order, c.iq_order) << c.hz;
    const auto s = board();
    EXPECT_EQ(s.board_gpo, c.gpo) << c.hz;
    EXPECT_EQ(s.si5351c[16], c.clk0) << c.hz;
    EXPECT_EQ(s.rffc507x[21], c.rffc21) << c.hz;
    EXPECT_EQ(s.max2830[3], c.max3) << c.hz;
    EXPECT_EQ(s.max2830[4], c.max4) << c.hz;
    // MAX2830 register 5 carries the same value in every band.
    EXPECT_EQ(s.max2830[5], 0x00A4) << c.hz;
    // From here on the open state's band is restored for the next case.
    capture_stdout([&] { norva_rx_set_frequency(dev, 100e6, nullptr); });
  }
}

TEST_F(ClassicUsbTest, MixingBandRequestSequence) {
  open_and_clear();
  double actual = 0;
  // Tuning into band 3 from the open state's band 0 sends thirteen requests in this order: board
  // word, CLK0, MAX2830 registers 5, 3 and 4, then RFFC507x register 21. Register 21 is written
  // first with 0xA000 and last with 0xE000, around the writes to registers 12 to 17.
  ASSERT_EQ(norva_rx_set_frequency(dev, 3000000000.0, &actual), 0);
  EXPECT_NEAR(actual, 2999999999.536752, 1e-6);
  // LO 649 999 991 Hz: k = 3, VCO 5.2 GHz, feedback divider 4.
  EXPECT_EQ(sent(),
            (std::vector<Req>{gpo(0x1F96), si_reg(16, 0x4D), max_reg(5, 0x00A4), max_reg(3, 0x0075),
                              max_reg(4, 0x2000), rffc_reg(21, 0xA000), rffc_reg(12, 0x1038),
                              rffc_reg(13, 0x7FFF), rffc_reg(14, 0xF800), rffc_reg(15, 0x1038),
                              rffc_reg(16, 0x7FFF), rffc_reg(17, 0xF800), rffc_reg(21, 0xE000)}));
  // The cached copy of register 21 follows the last write, not the first.
  EXPECT_EQ(dev->rffc507x_regs[21], 0xE000);
}

TEST_F(ClassicUsbTest, SameBandRetuneSkipsTheBandSettings) {
  open_and_clear();
  // Tuning within band 0, the band left by opening, sends no board-word request and starts
  // directly with the MAX2830 writes.
  ASSERT_EQ(norva_rx_set_frequency(dev, 433920000.0, nullptr), 0);
  const auto log = sent();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0], max_reg(5, 0x00A4));
  EXPECT_EQ(log[1], max_reg(3, 0x0075));
  EXPECT_EQ(log[2], max_reg(4, 0x2000));
  EXPECT_EQ(log[3], rffc_reg(21, 0xA000));
  EXPECT_EQ(log.back(), rffc_reg(21, 0xE000));
  for (const auto& r : log) EXPECT_NE(r.request, NORVA_REQ_DEV_GPO);
}

TEST_F(ClassicUsbTest, ReportedFrequencyAgainSendsNothingNominalAgainRetunes) {
  open_and_clear();
  double actual = 123.0;
  ASSERT_EQ(norva_rx_set_frequency(dev, 99999994.463248, &actual), 0);  // not bit-equal
  rx->clear_log();
  actual = 123.0;
  // tuned_hz holds the value reported for the first tuning. Asking for exactly that value returns
  // 0 without any request and without writing actual, which keeps its sentinel.
  ASSERT_EQ(norva_rx_set_frequency(dev, dev->tuned_hz, &actual), 0);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(actual, 123.0);
  // 100e6 differs from the stored 99999994.46… value, so it counts as a new request and is tuned
  // again.
  ASSERT_EQ(norva_rx_set_frequency(dev, 100e6, &actual), 0);
  EXPECT_FALSE(sent().empty());
}

TEST_F(ClassicUsbTest, FrequenciesOutsideThePlanAreRefusedWithoutTransfer) {
  open_and_clear();
  const double tuned = dev->tuned_hz;
  double actual = 5.0;
  // 49499900 Hz and 6900500000 Hz lie just outside the accepted 49.5 MHz and 6900.4 MHz. A
  // sub-MHz, a negative and a 1e12 value are refused as well.
  for (double hz : {49499900.0, 6900500000.0, 0.5e6, -1e8, 1e12}) {
    EXPECT_EQ(norva_rx_set_frequency(dev, hz, &actual), NORVA_ERR_UNSUPPORTED) << hz;
  }
  // Refusal happens before any transfer and leaves actual, tuned_hz and band (0 after opening)
  // unchanged.
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(actual, 5.0);
  EXPECT_EQ(dev->tuned_hz, tuned);
  EXPECT_EQ(dev->band, 0);
}

TEST_F(ClassicUsbTest, DirectSamplingOnAndOff) {
  open_and_clear();
  ASSERT_EQ(norva_rx_set_direct_sampling(dev, 1), 0);
  // Revision-2 board: filter bits 11, RF-to-converter bit cleared; both references off.
  EXPECT_EQ(sent(), (std::vector<Req>{gpo(0x1ED9), si_reg(16, 0xCD), si_reg(20, 0xCD),
                                      rffc_reg(21, 0xA000)}));
  rx->clear_log();
  // Enabling direct sampling while it is already on sends no requests.
  ASSERT_EQ(norva_rx_set_direct_sampling(dev, 1), 0);
  EXPECT_TRUE(sent().empty());

  // Rates with direct sampling keep the board word and filter index.
  ASSERT_EQ(norva_rx_set_samplerate(dev, 80e6, nullptr), 0);
  EXPECT_EQ(dev->lpf_index, 1);
  EXPECT_EQ(board().board_gpo, 0x1ED9);
  for (const auto& r : sent()) EXPECT_NE(r.request, NORVA_REQ_DEV_GPO);
  rx->clear_log();

  // Turning it off restores the open state's board word, writes 0x4D to both clock controls and
  // writes 0xE000 to register 21.
  ASSERT_EQ(norva_rx_set_direct_sampling(dev, 0), 0);
  EXPECT_EQ(sent(), (std::vector<Req>{gpo(0x1F99), si_reg(16, 0x4D), si_reg(20, 0x4D),
                                      rffc_reg(21, 0xE000)}));
  EXPECT_EQ(dev->direct_sampling, 0);
}

TEST_F(ClassicUsbTest, LeavingDirectSamplingOnBand2TurnsTheMixerOnUntilTheNextBandChange) {
  open_receiver();
  // Band 2 itself uses 0xCD for CLK0 and 0xA000 for register 21. Leaving direct sampling still
  // writes 0x4D and 0xE000, as checked below.
  ASSERT_EQ(norva_rx_set_frequency(dev, 2.4e9, nullptr), 0);
  ASSERT_EQ(norva_rx_set_direct_sampling(dev, 1), 0);
  ASSERT_EQ(norva_rx_set_direct_sampling(dev, 0), 0);
  EXPECT_EQ(board().si5351c[16], 0x4D);
  EXPECT_EQ(board().rffc507x[21], 0xE000);
  // A tuning while direct sampling is on that changes band applies the band's values.
  ASSERT_EQ(norva_rx_set_direct_sampling(dev, 1), 0);
  // 100 MHz lies in band 0, so this tuning changes band while direct sampling is on and writes
  // band 0's values.
  ASSERT_EQ(norva_rx_set_frequency(dev, 100e6, nullptr), 0);
  EXPECT_EQ(board().si5351c[16], 0x4D);
  EXPECT_EQ(board().rffc507x[21], 0xE000);
}

TEST_F(ClassicUsbTest, DirectSamplingOnOtherBoardsClearsTheFilterBits) {
  // Giving the emulated board a different version string before opening makes the driver take the
  // non-revision-2 path, with its own board word.
  rx->classic().set_info(0, std::string("3.0.0"));
  open_and_clear();
  EXPECT_EQ(board().board_gpo, 0x1FD9);  // filter bits 11 on non-revision-2 boards
  ASSERT_EQ(norva_rx_set_direct_sampling(dev, 1), 0);
  // On this board, entering direct sampling clears the filter bits as well. Leaving it restores
  // 0x1FD9.
  EXPECT_EQ(board().board_gpo, 0x1E19);
  ASSERT_EQ(norva_rx_set_direct_sampling(dev, 0), 0);
  EXPECT_EQ(board().board_gpo, 0x1FD9);
}
