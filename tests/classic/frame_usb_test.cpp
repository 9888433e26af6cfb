// Discovery, open, close, reset and board information against the emulated receiver.
#include <cstring>
#include <thread>

#include "classic_usb.h"

using namespace norva_test;

namespace {

// Everything a fresh receiver is sent by norva_rx_open, in order.
std::vector<Req> open_sequence() {
  // The whole log is compared with EXPECT_EQ, so order and count matter as much as values. The
  // eight clock-control bytes from register 16 onward go in one I2C write, and the integer_block
  // entries use integer_p1 values: 0x2600 for ×80 and 0x0800 for ÷20.
  std::vector<Req> r = {
      in_req(NORVA_REQ_INFO, 0, 0, 64),
      in_req(NORVA_REQ_INFO, 1, 0, 64),
      in_req(NORVA_REQ_INFO, 2, 0, 64),
      gpo(0x1F0C),
      // Si5351C start-up.
      si_reg(3, 0xFF),
      si_reg(9, 0xFF),
      si_reg(3, 0x00),
      si_reg(15, 0x0C),
      si_reg(187, 0xC0),
      si_reg(177, 0xA0),
      i2c({16, 0x4D, 0xC8, 0x4C, 0xCC, 0x4D, 0xC8, 0xC8, 0xC8}),
      integer_block(26, 0x2600),
      integer_block(42, 0x0800),
      integer_block(74, 0x0800),
  };
  // MAX2830 start-up.
  const uint16_t max_startup[16] = {0x0740, 0x119A, 0x1003, 0x0079, 0x3666, 0x00A0, 0x0060, 0x1022,
                                    0x3020, 0x03B5, 0x1DA4, 0x0000, 0x0140, 0x0E92, 0x033B, 0x0145};
  for (uint8_t i = 0; i < 16; ++i) r.push_back(max_reg(i, max_startup[i]));
  // RFFC507x defaults, then the start-up changes.
  const uint16_t rffc_defaults[31] = {
      0xBEFA, 0x4064, 0x9055, 0x2D02, 0xACBF, 0xACBF, 0x0028, 0x0028, 0xFF00, 0x8220, 0x0202,
      0x4800, 0x1A94, 0xD89D, 0x8900, 0x1E84, 0x89D8, 0x9D00, 0x2A80, 0x0000, 0x0000, 0x0000,
      0x0001, 0x4900, 0x0281, 0xF00F, 0x0000, 0x0000, 0xC840, 0x1000, 0x0005};
  // These 31 values are the same default table that chip_arith_test checks entry by entry.
  for (uint8_t i = 0; i < 31; ++i) r.push_back(rffc_reg(i, rffc_defaults[i]));
  // The start-up changes are the register_modify results: register 11 takes 0x3F in bits 15..9
  // (0x4800 → 0x7E00), and register 21 becomes 0xA000. During tuning, register 21 toggles bit 14
  // (0xA000/0xE000) around the chip writes. The MAX2830 and RFFC507x values are those of the 2350
  // MHz and 2450000009 Hz examples in chip_arith_test.
  append(r, {rffc_reg(11, 0x7E00), rffc_reg(21, 0xA000)});
  // Tuning to 100 MHz: band 0 (path 1, IF 2350 MHz, LO above).
  append(r, {gpo(0x1F19), si_reg(16, 0x4D), rffc_reg(21, 0xE000), max_reg(5, 0x00A4),
             max_reg(3, 0x0075), max_reg(4, 0x2000), rffc_reg(21, 0xA000), rffc_reg(0, 0xBEFB),
             rffc_reg(12, 0x0F18), rffc_reg(13, 0xA000), rffc_reg(14, 0x0100), rffc_reg(15, 0x0F18),
             rffc_reg(16, 0xA000), rffc_reg(17, 0x0100), rffc_reg(21, 0xE000)});
  // 25 MS/s: multisynths 2 and 3 divide by 32, board filter 10, MAX2830 filter 17 MHz x 1.1.
  append(r, {integer_block(58, 0x0E00), integer_block(66, 0x0E00), gpo(0x1F99), max_reg(8, 0x3021),
             max_reg(7, 0x1024)});
  // The sample-rate blocks carry 0x0E00 = 128·32 − 512, the integer_p1 value for dividing by 32.
  return r;
}

}  // namespace

TEST_F(ClassicUsbTest, OpenSendsTheStartUpSequenceAndFillsTheRecord) {
  const std::string printed = open_receiver();
  EXPECT_EQ(printed, "");
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(sent(), open_sequence());

  const auto s = board();
  EXPECT_EQ(s.board_gpo, 0x1F99);
  EXPECT_EQ(s.si5351c[16], 0x4D);
  // Register 20 was never written on its own: it holds the fifth byte of the clock-control write
  // that starts at register 16.
  EXPECT_EQ(s.si5351c[20], 0x4D);
  EXPECT_EQ(s.max2830[3], 0x0075);
  EXPECT_EQ(s.rffc507x[21], 0xE000);
  EXPECT_EQ(s.rffc507x[12], 0x0F18);
  EXPECT_TRUE(rx->interface_claimed());

  EXPECT_STREQ(dev->hw_revision, "2.1.0");
  EXPECT_STREQ(dev->fw_version, "2.4.0");
  EXPECT_STREQ(dev->fw_build, "Nov 10 2026");
  EXPECT_STREQ(dev->serial, "SER0001");
  EXPECT_STREQ(dev->manufacturer, "Norva");
  EXPECT_STREQ(dev->product, "Norva classic receiver");
  EXPECT_EQ(dev->band, 0);
  EXPECT_EQ(dev->iq_order, 1);
  // The LO sits above the IF, so the tuned frequency is the LO's actual 2450000004 Hz minus the
  // IF's actual 2350000009.536752 Hz, which is 99999994.463248 Hz.
  EXPECT_NEAR(dev->tuned_hz, 99999994.463248, 1e-6);
  EXPECT_EQ(dev->sample_rate_hz, 25e6);
  EXPECT_EQ(dev->lpf_index, 1);
  EXPECT_EQ(dev->bw_index, 1);
  EXPECT_EQ(dev->bw_adj_index, 4);
  EXPECT_EQ(dev->dc_estimate[0], 8192.0f);
  EXPECT_EQ(dev->lane_scale[1], 1.0f / 32768.0f);
  EXPECT_EQ(dev->max2830_ref_hz, 40e6);
  EXPECT_EQ(dev->rffc507x_ref_hz, 40000000u);
  // After open, the register copy the library keeps and the copy of what it sent must agree for
  // every RFFC507x register.
  for (int i = 0; i < 31; ++i) EXPECT_EQ(dev->rffc507x_regs[i], dev->rffc507x_regs_sent[i]) << i;
  EXPECT_EQ(norva_check(dev), 0);
}

TEST_F(ClassicUsbTest, BoardInfoJoinsFirmwareVersionAndBuild) {
  open_receiver();
  char hw[64], fw[129], man[64], prod[64], ser[64];
  EXPECT_EQ(norva_rx_get_board_info(dev, hw, fw, man, prod, ser), 0);
  EXPECT_STREQ(hw, "2.1.0");
  // The firmware text is the version and the build joined by one space. All-null outputs are
  // accepted and still return 0.
  EXPECT_STREQ(fw, "2.4.0 Nov 10 2026");
  EXPECT_STREQ(man, "Norva");
  EXPECT_STREQ(prod, "Norva classic receiver");
  EXPECT_STREQ(ser, "SER0001");
  EXPECT_EQ(norva_rx_get_board_info(dev, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

// When none of the three identification requests is answered, the fields take the defaults
// "2.0.0", "2.0.0" and "unknown".
TEST_F(ClassicUsbTest, FailingIdentificationRequestsGiveDefaults) {
  rx->classic().set_info(0, std::nullopt);
  rx->classic().set_info(1, std::nullopt);
  rx->classic().set_info(2, std::nullopt);
  open_receiver();
  EXPECT_STREQ(dev->hw_revision, "2.0.0");
  EXPECT_STREQ(dev->fw_version, "2.0.0");
  EXPECT_STREQ(dev->fw_build, "unknown");
}

TEST_F(ClassicUsbTest, FullLengthIdentificationTextStaysTerminated) {
  // The transfer delivers 64 bytes with no terminator, and the library keeps 63 of them plus its
  // own NUL.
  rx->classic().set_info(1, std::string(70, 'v'));  // answered cut to 64 bytes, no NUL
  open_receiver();
  EXPECT_EQ(std::string(dev->fw_version), std::string(63, 'v'));
}

TEST_F(ClassicUsbTest, CloseSequenceAndRelease) {
  open_and_clear();
  int rc = -99;
  const std::string printed = capture_stdout([&] { rc = norva_rx_close(dev); });
  dev = nullptr;
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(printed, "");
  // Close stops streaming, writes GPO 0x1F19, restores register 21 to 0xA000, and writes 0xCD to
  // Si5351C registers 16 and 20. It sends no reset and leaves no control transfer in flight.
  EXPECT_EQ(sent(), (std::vector<Req>{stream(false), gpo(0x1F19), rffc_reg(21, 0xA000),
                                      si_reg(16, 0xCD), si_reg(20, 0xCD)}));
  EXPECT_EQ(board().resets, 0u);
  EXPECT_EQ(rx->control_counts().in_flight(), 0u);
}

// Reset sends the full close sequence first and the reset request last, and the board counts
// exactly one reset.
TEST_F(ClassicUsbTest, ResetClosesAndSendsTheResetRequestLast) {
  open_and_clear();
  int rc = -99;
  capture_stdout([&] { rc = norva_rx_reset(dev); });
  dev = nullptr;
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(sent(),
            (std::vector<Req>{stream(false), gpo(0x1F19), rffc_reg(21, 0xA000), si_reg(16, 0xCD),
                              si_reg(20, 0xCD), out_req(NORVA_REQ_RESET, 0)}));
  EXPECT_EQ(board().resets, 1u);
}

TEST_F(ClassicUsbTest, CloseEndsSynchronousMode) {
  open_and_clear();
  ASSERT_EQ(norva_rx_start_sync(dev, 1024), 0);
  rx->clear_log();
  capture_stdout([&] { EXPECT_EQ(norva_rx_close(dev), 0); });
  dev = nullptr;
  const auto log = sent();
  ASSERT_GE(log.size(), 2u);
  // In synchronous mode, close first writes GPO 0x1F99 back and only then turns streaming off.
  EXPECT_EQ(log[0], gpo(0x1F99));  // stream-idle bit set again
  EXPECT_EQ(log[1], stream(false));
}

TEST_F(ClassicUsbTest, IndexBeyondTheLastReceiverFailsSilently) {
  norva_dev_t* d = nullptr;
  int rc = 0;
  const std::string printed = capture_stdout([&] { rc = norva_rx_open(&d, 1); });
  // Only one receiver exists, so index 1 fails with -1, prints nothing and leaves the pointer
  // null.
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(printed, "");
}

TEST_F(ClassicUsbTest, OpenWithoutOutPointerIsRefused) {
  // A null out pointer is refused before any vendor request reaches the receiver.
  EXPECT_EQ(norva_rx_open(nullptr, 0), -1);
  EXPECT_TRUE(rx->vendor_log().empty());
}

TEST_F(ClassicUsbTest, UnplugAfterOpenStillClosesCleanly) {
  open_and_clear();
  rx->unplug();
  double actual = 0;
  std::string printed =
      capture_stdout([&] { EXPECT_EQ(norva_rx_set_frequency(dev, 433.92e6, &actual), 0); });
  EXPECT_NE(printed.find("norva_max2830_write_reg() err -4\n"), std::string::npos);
  // After unplugging, chip writes fail with -4, yet set_frequency returns 0 and reports the
  // frequency from its own arithmetic.
  EXPECT_DOUBLE_EQ(actual, 433919996.463248);  // computed whatever the chips accepted
  printed = capture_stdout([&] { EXPECT_EQ(norva_rx_close(dev), 0); });
  dev = nullptr;
  // Close still returns 0. Exactly two I2C errors are printed, matching the two Si5351C writes in
  // the close sequence.
  EXPECT_EQ(printed, "norva_i2c_write() err -4\nnorva_i2c_write() err -4\n");
}

// --- several devices --------------------------------------------------------------------

class DiscoveryTest : public ::testing::Test {
 protected:
  usbemu::Testbed bed;
};

// The list buffer is overwritten with "" when nothing matches. Only devices with vendor 0x16D0,
// product 0x132E and bcdDevice 0 count. Each serial is followed by a space: (6+1)·2 = 14
// characters. A null buffer is allowed and still gives the count.
TEST_F(DiscoveryTest, CountAndListOnlyClassicReceivers) {
  EXPECT_EQ(norva_rx_get_device_count(), 0);
  char serials[1024] = "junk";
  EXPECT_EQ(norva_rx_list_devices(serials), 0);
  EXPECT_STREQ(serials, "");

  bed.add_device(usbemu::unrelated_device());
  bed.add_device(usbemu::classic_receiver("AAA111"));
  bed.add_device(usbemu::kestrel_receiver("KKK999"));
  auto desc = usbemu::classic_receiver("BBB222");
  desc.vendor = 0x16D1;  // wrong vendor
  bed.add_device(desc);
  bed.add_device(usbemu::classic_receiver("CCC333"));

  EXPECT_EQ(norva_rx_get_device_count(), 2);
  EXPECT_EQ(norva_rx_list_devices(serials), 2);
  std::string expected;
  for (auto* d : classic_receivers_in_libusb_order(bed)) expected += d->desc().serial.text + " ";
  EXPECT_EQ(expected.size(), 14u);
  EXPECT_EQ(serials, expected);
  EXPECT_EQ(norva_rx_list_devices(nullptr), 2);
}

TEST_F(DiscoveryTest, ListMarksUnopenableAndUnreadableReceivers) {
  auto refused = usbemu::classic_receiver("REFUSED");
  refused.open_refused = true;
  bed.add_device(refused);
  auto unreadable = usbemu::classic_receiver();
  unreadable.serial = usbemu::UsbString::unreadable();
  bed.add_device(unreadable);
  auto absent = usbemu::classic_receiver();
  absent.serial = usbemu::UsbString::absent();
  bed.add_device(absent);
  char serials[1024];
  // A receiver that refuses to open is listed as twelve X characters plus a space, while
  // unreadable or absent serials give only a space: 13 + 1 + 1 = 15.
  EXPECT_EQ(norva_rx_list_devices(serials), 3);
  std::string expected;
  for (auto* d : classic_receivers_in_libusb_order(bed)) {
    expected += d->desc().open_refused ? "XXXXXXXXXXXX " : " ";
  }
  EXPECT_EQ(serials, expected);
  EXPECT_EQ(std::string(serials).size(), 15u);
}

// The index counts only matching receivers, in libusb order. The other receiver kind is skipped,
// and the receiver not chosen gets no vendor request.
TEST_F(DiscoveryTest, OpenPicksTheReceiverByNumberAmongMatches) {
  bed.add_device(usbemu::kestrel_receiver("KKK999"));
  bed.add_device(usbemu::classic_receiver("AAA111"));
  bed.add_device(usbemu::classic_receiver("CCC333"));
  const auto order = classic_receivers_in_libusb_order(bed);
  ASSERT_EQ(order.size(), 2u);
  norva_dev_t* d = nullptr;
  capture_stdout([&] { ASSERT_EQ(norva_rx_open(&d, 1), 0); });
  EXPECT_EQ(d->serial, order[1]->desc().serial.text);
  EXPECT_EQ(order[1]->classic().board_gpo(), 0x1F99);
  EXPECT_TRUE(order[0]->vendor_log().empty());
  capture_stdout([&] { EXPECT_EQ(norva_rx_close(d), 0); });
}

TEST_F(DiscoveryTest, AccessDeniedPrintsThePermissionHint) {
  auto refused = usbemu::classic_receiver("REFUSED");
  refused.open_refused = true;
  auto& r = bed.add_device(refused);
  norva_dev_t* d = nullptr;
  int rc = 0;
  const std::string printed = capture_stdout([&] { rc = norva_rx_open(&d, 0); });
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(d, nullptr);
  // A refused open prints the libusb error code and the permission hint, returns -1, and sends no
  // vendor request.
  EXPECT_EQ(printed,
            "usb_open error -3\n"
            "Please fix the device permissions by installing norva-sdr.rules\n");
  EXPECT_TRUE(r.vendor_log().empty());
}

TEST_F(DiscoveryTest, MissingStringsLeaveFieldsEmpty) {
  auto desc = usbemu::classic_receiver();
  desc.serial = usbemu::UsbString::unreadable();
  desc.manufacturer = usbemu::UsbString::absent();
  bed.add_device(desc);
  norva_dev_t* d = nullptr;
  capture_stdout([&] { ASSERT_EQ(norva_rx_open(&d, 0), 0); });
  // An unreadable serial and an absent manufacturer both give empty strings, and open still
  // succeeds.
  EXPECT_STREQ(d->serial, "");
  EXPECT_STREQ(d->manufacturer, "");
  EXPECT_STREQ(d->product, "Norva classic receiver");
  capture_stdout([&] { EXPECT_EQ(norva_rx_close(d), 0); });
}
