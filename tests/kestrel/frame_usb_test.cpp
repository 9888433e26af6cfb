// Discovery, open, close, reset, board strings and the raw pass-throughs against the
// emulated kestrel receiver.
#include <cstring>

#include "kestrel_usb.h"

using namespace norva_test;

namespace {

// A successful open prints nothing and sends exactly the seven requests of kestrel_open_sequence,
// in order. The emulated board and the host record must then agree on the defaults it sets: 100
// MHz, 25 MHz sample rate and 921 auto bandwidth. If the library's open defaults change, this test
// and kestrel_open_sequence must change with them.
TEST_F(KestrelUsbTest, OpenSendsTheStartUpSequenceAndFillsTheRecord) {
  EXPECT_EQ(open_receiver(), "");
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(sent(), kestrel_open_sequence());
  const auto s = board();
  EXPECT_TRUE(s.opened);
  EXPECT_EQ(s.frequency_hz, 100000000u);
  EXPECT_EQ(s.sample_rate_hz, 25000000u);
  EXPECT_EQ(s.auto_bandwidth, 921u);
  EXPECT_TRUE(rx->interface_claimed());
  EXPECT_EQ(dev->auto_bw_factor, 0.9);
  EXPECT_EQ(dev->dc_estimate[0], 8192.0f);
  EXPECT_EQ(dev->lane_scale[1], 1.0f / 32768.0f);
  EXPECT_EQ(dev->scan_active, 0);
  EXPECT_EQ(dev->scan_position, 0);
  EXPECT_EQ(norva_sdr_check(dev), 0);
  EXPECT_STREQ(dev->serial, "KSER0001");
  EXPECT_STREQ(dev->product, "Norva kestrel receiver");
}

// The firmware text is info string 1, the version, joined by one space to info string 2, the
// build. Every output pointer is optional, so the call with all five null still returns 0.
TEST_F(KestrelUsbTest, BoardInfoJoinsVersionAndBuild) {
  open_receiver();
  char hw[64], fw[129], man[64], prod[64], ser[64];
  ASSERT_EQ(norva_sdr_get_board_info(dev, hw, fw, man, prod, ser), 0);
  EXPECT_STREQ(hw, "3.0");
  EXPECT_STREQ(fw, "3.1.0 Nov 12 2026");
  EXPECT_STREQ(man, "Norva");
  EXPECT_STREQ(prod, "Norva kestrel receiver");
  EXPECT_STREQ(ser, "KSER0001");
  EXPECT_EQ(norva_sdr_get_board_info(dev, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(KestrelUsbTest, UnreadableBoardStringsTakeTheirDefaults) {
  // With info strings 1 and 2 unreadable, the library falls back to "2.0.0" for the version and
  // "unknown" for the build.
  rx->kestrel().set_info(1, std::nullopt);
  rx->kestrel().set_info(2, std::nullopt);
  open_receiver();
  char fw[129];
  ASSERT_EQ(norva_sdr_get_board_info(dev, nullptr, fw, nullptr, nullptr, nullptr), 0);
  EXPECT_STREQ(fw, "2.0.0 unknown");
  int count = 0;
  // rates has 11 slots so that either rate table fits.
  double rates[11] = {};
  ASSERT_EQ(norva_sdr_get_samplerates(dev, rates, &count), 0);
  // The fallback version also selects the rate table, so this board reports 9 rates rather than
  // 11.
  EXPECT_EQ(count, 9);  // "2.0.0" is placed with the 9-rate boards
}

TEST_F(KestrelUsbTest, CloseTellsTheFirmwareAndReleasesTheDevice) {
  open_and_clear();
  EXPECT_EQ(norva_sdr_close(dev), 0);
  // The record is gone after close, so dev is cleared at once; TearDown would otherwise close it a
  // second time.
  dev = nullptr;
  EXPECT_EQ(sent(), std::vector<Req>{cmd(NORVA_SDR_CMD_CLOSE)});
  EXPECT_FALSE(board().opened);
  // The released handle is awaited with wait_until rather than checked once.
  EXPECT_TRUE(rx->wait_until([&] { return rx->open_handles() == 0; }));
}

TEST_F(KestrelUsbTest, ResetClosesThenResets) {
  open_and_clear();
  // Reset sends a close command followed by a reset request with value 0, in that order, and it
  // frees the record just as close does.
  EXPECT_EQ(norva_sdr_reset(dev), 0);
  dev = nullptr;
  EXPECT_EQ(sent(), (std::vector<Req>{cmd(NORVA_SDR_CMD_CLOSE), out_req(NORVA_SDR_REQ_RESET, 0)}));
  EXPECT_EQ(board().resets, 1u);
}

TEST_F(KestrelUsbTest, CloseEndsSynchronousModeWithTheStopCommand) {
  open_and_clear();
  ASSERT_EQ(norva_sdr_start_sync(dev, 0), 0);
  EXPECT_EQ(norva_sdr_close(dev), 0);
  dev = nullptr;
  // start_sync with argument 0 goes out as RX_START with argument 16. Closing while synchronous
  // mode runs must send RX_STOP before CLOSE.
  EXPECT_EQ(sent(), (std::vector<Req>{cmd(NORVA_SDR_CMD_RX_START, 16), cmd(NORVA_SDR_CMD_RX_STOP),
                                      cmd(NORVA_SDR_CMD_CLOSE)}));
}

TEST_F(KestrelUsbTest, OnlyKestrelReceiversAreCountedListedAndOpened) {
  bed.add_device(usbemu::classic_receiver("CLASSIC1"));
  bed.add_device(usbemu::unrelated_device());
  bed.add_device(usbemu::kestrel_receiver("KSER0002"));
  // Only the two kestrel receivers count; the classic receiver and the unrelated device are
  // skipped by counting, listing and opening alike.
  EXPECT_EQ(norva_sdr_get_device_count(), 2);
  char serials[256] = "prefix ";
  EXPECT_EQ(norva_sdr_list_devices(serials), 2);
  // Each serial is appended with a trailing space to whatever text the buffer already holds. A
  // null buffer still returns the count.
  EXPECT_STREQ(serials, "prefix KSER0001 KSER0002 ");  // appended, never emptied
  EXPECT_EQ(norva_sdr_list_devices(nullptr), 2);

  // Index 1 is the second kestrel receiver, added after the fixture's KSER0001.
  open_receiver(1);
  EXPECT_STREQ(dev->serial, "KSER0002");
  norva_sdr_dev_t* none = nullptr;
  // Index 2 is past the last kestrel receiver, so open fails and leaves the output pointer null.
  EXPECT_EQ(norva_sdr_open(&none, 2), NORVA_SDR_ERR_NO_DEV);
  EXPECT_EQ(none, nullptr);
}

TEST_F(KestrelUsbTest, ListingMarksAReceiverThatCannotBeOpened) {
  usbemu::DeviceDesc locked = usbemu::kestrel_receiver("LOCKED01");
  locked.open_refused = true;
  bed.add_device(locked);
  char serials[256] = "";
  EXPECT_EQ(norva_sdr_list_devices(serials), 2);
  // A receiver whose open is refused is still counted, but it is listed as twelve X characters in
  // place of its serial.
  EXPECT_STREQ(serials, "KSER0001 XXXXXXXXXXXX ");

  norva_sdr_dev_t* refused = nullptr;
  int rc = 0;
  const std::string printed = capture_stdout([&] { rc = norva_sdr_open(&refused, 1); });
  EXPECT_EQ(rc, NORVA_SDR_ERR_NO_DEV);
  // Opening the refused receiver prints the libusb error code and a permissions hint, then returns
  // NO_DEV.
  EXPECT_EQ(printed,
            "usb_open error -3\nPlease fix the device permissions by installing norva-sdr.rules\n");
}

TEST_F(KestrelUsbTest, RawPassThroughsReturnTheLibusbResult) {
  open_and_clear();
  uint8_t text[64] = {};
  // 6 is the byte count libusb reports: the five characters of "3.1.0" plus the terminator.
  EXPECT_EQ(norva_sdr_ctrl_in(dev, NORVA_SDR_REQ_INFO, 1, 0, text, sizeof text), 6);
  EXPECT_STREQ(reinterpret_cast<char*>(text), "3.1.0");
  uint8_t data[3] = {1, 2, 3};
  EXPECT_EQ(norva_sdr_ctrl_out(dev, NORVA_SDR_REQ_USER_WRITE, 0, 0, data, 3), 3);
  // An unknown request stalls, and the raw pass-through hands back LIBUSB_ERROR_PIPE unchanged
  // instead of a library error code.
  EXPECT_EQ(norva_sdr_ctrl_in(dev, 0x99, 0, 0, text, 4), LIBUSB_ERROR_PIPE);
  EXPECT_EQ(norva_sdr_fx3_cmd(dev, 0xB5, 0x1234, 0x5678), 0);
  EXPECT_EQ(norva_sdr_set_user_gpo(dev, 0x12345), 0);
  // set_user_gpo keeps only the low 16 bits: 0x12345 becomes 0x2345, both in the board state and
  // in the USER_GPO command argument.
  EXPECT_EQ(board().user_gpo, 0x2345);
  const auto s = board();
  ASSERT_EQ(s.fx3_commands.size(), 1u);
  EXPECT_EQ(s.fx3_commands[0].value, 0x1234);
  EXPECT_EQ(sent().back(), cmd(NORVA_SDR_CMD_USER_GPO, 0x2345));
}

TEST_F(KestrelUsbTest, OpenSucceedsWhenTheFirmwareRefusesItsCommands) {
  // Two failures are injected on command requests. Open still returns 0 and sends the full
  // sequence, so failed firmware commands do not abort it.
  rx->inject_fault(fault_on(NORVA_SDR_REQ_CMD, usbemu::FaultKind::kStall));
  rx->inject_fault(fault_on(NORVA_SDR_REQ_CMD, usbemu::FaultKind::kIoError));
  EXPECT_EQ(open_receiver(), "");
  EXPECT_EQ(sent(), kestrel_open_sequence());
}

}  // namespace
