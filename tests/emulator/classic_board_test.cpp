// The classic board model through real control transfers: what it answers, the chip state
// it decodes, and the request log.
#include "libusb_session.h"

namespace {

using usbemu::ClassicBoardState;
namespace req = usbemu::classic_req;

// Time-out in milliseconds for every control transfer in this file.
constexpr unsigned kTimeout = 300;

// Members are initialised in declaration order, and each uses the one before it: the testbed, then
// a classic receiver with serial "0001", then a libusb session that opens it and claims its
// interface. Reordering them would use members that are not yet built.
class UsbemuClassicBoard : public ::testing::Test {
 protected:
  // Sends a vendor OUT request to the device (0x40) and returns the bytes sent or a negative
  // libusb error. With no data, wLength is 0.
  int out(uint8_t request, uint16_t value, uint16_t index, std::vector<uint8_t> data = {}) {
    return libusb_control_transfer(h_, 0x40, request, value, index, data.data(),
                                   static_cast<uint16_t>(data.size()), kTimeout);
  }
  // Sends a vendor IN request (0xC0). The buffer's size becomes wLength, and the return value is
  // the number of bytes received.
  int in(uint8_t request, uint16_t value, uint16_t index, std::vector<uint8_t>& data) {
    return libusb_control_transfer(h_, 0xC0, request, value, index, data.data(),
                                   static_cast<uint16_t>(data.size()), kTimeout);
  }

  usbemu::Testbed bed_;
  usbemu::Device& rx_ = bed_.add_device(usbemu::classic_receiver("0001"));
  LibusbSession usb_;
  libusb_device_handle* h_ = usb_.open_claimed(rx_);
};

// Index 0 keeps the board's built-in text "2.1.0". Index 1 is overridden, and index 2 is set to
// nullopt so that it stalls. Index 3 was never set and also stalls.
TEST_F(UsbemuClassicBoard, IdentificationTextsAndTheirFailure) {
  rx_.classic().set_info(1, "9.9.9");
  rx_.classic().set_info(2, std::nullopt);
  struct Case {
    uint16_t which;
    uint16_t length;
    int result;
    std::string text;
  } cases[] = {
      {0, 64, 6, "2.1.0"},
      {1, 64, 6, "9.9.9"},
      {2, 64, LIBUSB_ERROR_PIPE, ""},
      {3, 64, LIBUSB_ERROR_PIPE, ""},
      {0, 3, 3, "2.1"},  // cut to wLength
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> buf(c.length, 0);
    EXPECT_EQ(in(req::kInfo, c.which, 0, buf), c.result) << c.which;
    // Only the first three bytes are compared, so the full reads and the cut read share one check.
    if (c.result > 0) {
      EXPECT_EQ(std::string(buf.begin(), buf.begin() + 3), c.text.substr(0, 3));
    }
  }
}

// The first payload byte is the register pointer and the rest fill registers 16, 17 and 18.
TEST_F(UsbemuClassicBoard, DecodesChipWritesAndAnswersReads) {
  // Si5351C: a write from register 16, then a register read through the pointer.
  EXPECT_EQ(out(req::kI2c, 0x60, 0, {16, 0x4D, 0xC8, 0x4C}), 4);
  // A one-byte write only moves the pointer to 17, so the two-byte read returns registers 17 and
  // 18.
  EXPECT_EQ(out(req::kI2c, 0x60, 0, {17}), 1);
  std::vector<uint8_t> two(2);
  EXPECT_EQ(in(req::kI2c, 0x60, 0, two), 2);
  EXPECT_EQ(two, (std::vector<uint8_t>{0xC8, 0x4C}));
  EXPECT_EQ(out(req::kI2c, 0x61, 0, {0, 0}), LIBUSB_ERROR_PIPE);  // nobody at 0x61

  // The payload is the register number followed by a little-endian value, so {5, 0x34, 0x12} sets
  // register 5 to 0x1234. Register 16 is refused.
  EXPECT_EQ(out(req::kMax2830, 1, 0, {5, 0x34, 0x12}), 3);
  EXPECT_EQ(out(req::kMax2830, 1, 0, {16, 0, 0}), LIBUSB_ERROR_PIPE);
  // Bytes 0x00 and 0xA0 give 0xA000. A read returns the low byte first, so 0xBEEF arrives as 0xEF,
  // 0xBE.
  EXPECT_EQ(out(req::kRffc507x, 1, 0, {21, 0x00, 0xA0}), 3);
  rx_.classic().set_rffc507x_register(3, 0xBEEF);
  EXPECT_EQ(in(req::kRffc507x, 3, 0, two), 2);
  EXPECT_EQ(two, (std::vector<uint8_t>{0xEF, 0xBE}));
  EXPECT_EQ(in(req::kRffc507x, 31, 0, two), LIBUSB_ERROR_PIPE);

  // These requests carry their setting in wValue and move no data, so each returns 0.
  EXPECT_EQ(out(req::kDevGpo, 0x1F0C, 0), 0);
  EXPECT_EQ(out(req::kUserGpo, 0x0042, 0), 0);
  EXPECT_EQ(out(req::kStream, 1, 0), 0);
  EXPECT_EQ(out(req::kReset, 0, 0), 0);
  EXPECT_EQ(out(0xAA, 7, 9), 0);  // unknown command: accepted, recorded

  const ClassicBoardState s = rx_.classic().state();
  EXPECT_EQ(s.si5351c[16], 0x4D);
  EXPECT_EQ(s.si5351c[18], 0x4C);
  EXPECT_EQ(s.max2830[5], 0x1234);
  EXPECT_EQ(s.max2830_writes[5], 1u);
  EXPECT_EQ(s.rffc507x[21], 0xA000);
  EXPECT_EQ(s.board_gpo, 0x1F0C);
  EXPECT_EQ(s.user_gpo, 0x0042);
  EXPECT_TRUE(s.streaming);
  EXPECT_EQ(s.resets, 1u);
  ASSERT_EQ(s.fx3_commands.size(), 1u);
  EXPECT_EQ(s.fx3_commands[0].request, 0xAA);
  EXPECT_EQ(s.fx3_commands[0].index, 9);

  // The log holds every field of every request, in order, with the data moved.
  const std::vector<usbemu::ControlRecord> log = rx_.vendor_log();
  // There are fourteen vendor requests above, stalled ones included: log[3] is the refused write
  // to 0x61 and log[13] is the unknown 0xAA.
  ASSERT_EQ(log.size(), 14u);
  EXPECT_EQ(log[0].setup.request_type, 0x40);
  EXPECT_EQ(log[0].setup.request, req::kI2c);
  EXPECT_EQ(log[0].setup.value, 0x60);
  EXPECT_EQ(log[0].setup.length, 4);
  EXPECT_EQ(log[0].data, (std::vector<uint8_t>{16, 0x4D, 0xC8, 0x4C}));
  EXPECT_EQ(log[2].setup.request_type, 0xC0);
  EXPECT_EQ(log[2].data, (std::vector<uint8_t>{0xC8, 0x4C}));
  EXPECT_EQ(log[3].status, -EPIPE);
  EXPECT_EQ(log[13].setup.value, 7);
  EXPECT_EQ(log[13].setup.index, 9);
  // Clearing also empties the full control log, not only its vendor part.
  rx_.clear_log();
  EXPECT_TRUE(rx_.control_log().empty());
}

TEST_F(UsbemuClassicBoard, FirmwareStoreOfKilobyteBlocks) {
  // This makes three 1024-byte blocks, addressed by wIndex 0 to 2, so block 3 is past the end.
  rx_.classic().set_firmware_size(3 * 1024);
  std::vector<uint8_t> block(1024, 0x5A);
  EXPECT_EQ(out(req::kFwWrite, 0, 1, block), 1024);
  EXPECT_EQ(out(req::kFwWrite, 0, 3, block), LIBUSB_ERROR_PIPE);  // beyond the store
  std::vector<uint8_t> back(1024);
  EXPECT_EQ(in(req::kFwRead, 0, 1, back), 1024);
  EXPECT_EQ(back, block);
  EXPECT_EQ(in(req::kFwRead, 0, 0, back), 1024);
  EXPECT_EQ(back[250], 250);  // initial content: byte i = i % 251
  EXPECT_EQ(back[251], 0);
  const ClassicBoardState s = rx_.classic().state();
  EXPECT_EQ(s.firmware.size(), 3072u);
  // Only the block actually written is marked. The refused write to block 3 marks nothing.
  EXPECT_EQ(s.firmware_blocks_written, (std::vector<bool>{false, true, false}));
}

}  // namespace
