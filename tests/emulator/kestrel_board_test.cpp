// The kestrel board model through real control and bulk transfers: the commands it decodes,
// what it refuses, storage, and the marks it puts on sample buffers, side by side with a
// classic receiver.
#include "libusb_session.h"

namespace {

namespace req = usbemu::kestrel_req;
namespace cmd = usbemu::kestrel_cmd;

constexpr unsigned kTimeout = 300;

std::vector<uint8_t> u64(uint64_t v) {
  std::vector<uint8_t> b(8);
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  return b;
}

class UsbemuKestrelBoard : public ::testing::Test {
 protected:
  int command(uint16_t c, uint16_t index, std::vector<uint8_t> data = {}) {
    return libusb_control_transfer(h_, 0x40, req::kCommand, c, index, data.data(),
                                   static_cast<uint16_t>(data.size()), kTimeout);
  }

  usbemu::Testbed bed_;
  usbemu::Device& classic_ = bed_.add_device(usbemu::classic_receiver("C001"));
  usbemu::Device& rx_ = bed_.add_device(usbemu::kestrel_receiver("K001"));
  LibusbSession usb_;
  libusb_device_handle* h_ = usb_.open_claimed(rx_);
};

TEST_F(UsbemuKestrelBoard, DecodesCommandsAndRefusesMalformedOnes) {
  EXPECT_EQ(command(cmd::kOpen, 0), 0);
  EXPECT_EQ(command(cmd::kFrequency, 0, u64(433920000)), 8);
  EXPECT_EQ(command(cmd::kSampleRate, 0, u64(10000000)), 8);
  EXPECT_EQ(command(cmd::kAutoBandwidth, 0, u64(921)), 8);
  EXPECT_EQ(command(cmd::kLnaGain, 2), 0);
  EXPECT_EQ(command(cmd::kVgaGain, 17), 0);
  EXPECT_EQ(command(cmd::kDirectSampling, 1), 0);
  EXPECT_EQ(command(cmd::kClockSource, 1), 0);
  EXPECT_EQ(command(cmd::kRxStart, 16), 0);
  std::vector<uint8_t> list;
  for (uint64_t f : {100000000ull, 200000000ull, 300000000ull}) {
    const auto b = u64(f);
    list.insert(list.end(), b.begin(), b.end());
  }
  EXPECT_EQ(command(cmd::kScanStart, 0, list), 24);
  // Malformed: a frequency without its payload, a one-entry scan list, an unknown command.
  EXPECT_EQ(command(cmd::kFrequency, 0), LIBUSB_ERROR_PIPE);
  EXPECT_EQ(command(cmd::kScanStart, 0, u64(1)), LIBUSB_ERROR_PIPE);
  EXPECT_EQ(command(0x77, 0), LIBUSB_ERROR_PIPE);

  const usbemu::KestrelBoardState s = rx_.kestrel().state();
  EXPECT_TRUE(s.opened);
  EXPECT_EQ(rx_.kestrel().frequency_hz(), 433920000u);
  EXPECT_EQ(rx_.kestrel().sample_rate_hz(), 10000000u);
  EXPECT_EQ(s.auto_bandwidth, 921u);
  EXPECT_TRUE(s.auto_bandwidth_on);
  EXPECT_EQ(s.lna_gain, 2);
  EXPECT_EQ(s.vga_gain, 17);
  EXPECT_EQ(s.direct_sampling, 1);
  EXPECT_EQ(s.clock_source, 1);
  EXPECT_TRUE(s.streaming);
  EXPECT_EQ(s.stream_units, 16);
  EXPECT_EQ(s.scan_list, (std::vector<uint64_t>{100000000, 200000000, 300000000}));
  EXPECT_TRUE(s.scanning);
  EXPECT_EQ(s.commands.size(), 10u);  // the refused ones are not among them
  const usbemu::SignalConditions c = rx_.kestrel().signal_conditions();
  EXPECT_EQ(c.tuned_hz, 433920000.0);
  EXPECT_EQ(c.stream_starts, 1u);
  // The classic receiver beside it saw none of it.
  EXPECT_TRUE(classic_.vendor_log().empty());
}

TEST_F(UsbemuKestrelBoard, UserStorageAndFirmwareStore) {
  std::vector<uint8_t> data = {1, 2, 3, 4};
  EXPECT_EQ(libusb_control_transfer(h_, 0x40, req::kUserWrite, 0, 0, data.data(), 4, kTimeout), 4);
  std::vector<uint8_t> back(6, 0xEE);
  EXPECT_EQ(libusb_control_transfer(h_, 0xC0, req::kUserRead, 0, 0, back.data(), 6, kTimeout), 6);
  EXPECT_EQ(back, (std::vector<uint8_t>{1, 2, 3, 4, 0, 0}));
  std::vector<uint8_t> block(1024);
  EXPECT_EQ(libusb_control_transfer(h_, 0xC0, req::kFwRead, 0, 191, block.data(), 1024, kTimeout),
            1024);
  EXPECT_EQ(block[0], static_cast<uint8_t>((191 * 1024) % 251));
  EXPECT_EQ(libusb_control_transfer(h_, 0xC0, req::kFwRead, 0, 192, block.data(), 1024, kTimeout),
            LIBUSB_ERROR_PIPE);
}

TEST(UsbemuKestrelMarks, FlagsAndTagWhereTheFirmwarePutsThem) {
  std::vector<uint8_t> buffer(65536, 0xFF);  // every word 0xFFFF
  usbemu::KestrelBufferMarks marks;
  marks.straight = false;
  marks.exchanged = true;
  marks.scan_tag = 9;
  usbemu::apply_kestrel_marks(marks, buffer);
  auto word = [&](size_t i) {
    return static_cast<uint16_t>(buffer[2 * i] | (buffer[2 * i + 1] << 8));
  };
  EXPECT_EQ(word(0), 0x7FFF);  // bit 15 clear, bit 14 set
  EXPECT_EQ(word(1), 0x7FFF);
  EXPECT_EQ(word(8192), 0xEAAA);  // the tag at the half taken first keeps its top bits
  EXPECT_EQ(word(8193), 0xD555);
  EXPECT_EQ(word(8194), 9);
  EXPECT_EQ(word(8195), 9);
  EXPECT_EQ(word(2), 0xFFFF);
}

}  // namespace

namespace {

// The firmware hops through its scan list at the dwell set: the first buffer of each hop is
// tagged with the hop's position, and the signal is rendered at the hop's frequency.
TEST(UsbemuKestrelScan, HopsThroughTheListTaggingTheFirstBufferOfEachHop) {
  usbemu::KestrelBoard board;
  board.set_scan_dwell(2);
  std::vector<uint8_t> list;
  for (uint64_t hz : {100000000ull, 200000000ull, 300000000ull}) {
    for (int b = 0; b < 8; ++b) list.push_back(static_cast<uint8_t>(hz >> (8 * b)));
  }
  usbemu::ControlSetup setup;
  setup.request_type = 0x40;
  setup.request = usbemu::kestrel_req::kCommand;
  setup.value = usbemu::kestrel_cmd::kScanStart;
  setup.length = static_cast<uint16_t>(list.size());
  board.handle_control(setup, list);
  std::vector<double> tuned;
  const usbemu::BulkSource source = board.samples([&](uint64_t, std::span<uint8_t>) {
    tuned.push_back(board.signal_conditions().tuned_hz);
    return usbemu::BulkCompletion::full();
  });
  std::vector<int> tags;
  std::vector<uint8_t> buffer(65536);
  for (uint64_t b = 0; b < 7; ++b) {
    std::fill(buffer.begin(), buffer.end(), 0);
    source(b, buffer);
    const auto word = [&](size_t i) {
      return static_cast<uint16_t>(buffer[2 * i] | (buffer[2 * i + 1] << 8));
    };
    tags.push_back((word(0) & 0x3FFF) == 0x2AAA && (word(1) & 0x3FFF) == 0x1555 ? word(2) & word(3)
                                                                                : -1);
  }
  EXPECT_EQ(tags, (std::vector<int>{0, -1, 1, -1, 2, -1, 0}));
  EXPECT_EQ(tuned, (std::vector<double>{100e6, 100e6, 200e6, 200e6, 300e6, 300e6, 100e6}));
  EXPECT_EQ(board.state().scan_hops, 4u);
}

}  // namespace
