// The layer on the emulated bus, under the real libraries and libusb: a receiver whose serial
// cannot be read keeps its place, so -d SERIAL opens the receiver named; a refused device node
// is seen as such by the layer itself; firmware transfers report their progress; a setting
// whose control transfer failed is reported though the library's setter says success.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <memory>
#include <string>
#include <vector>

#include "adapter.h"
#include "device_node.h"
#include "receiver.h"
#include "usbemu/testbed.h"

namespace {

using namespace norva::receivers;

usbemu::DeviceDesc receiver_of(Kind kind, usbemu::UsbString serial) {
  usbemu::DeviceDesc desc =
      kind == Kind::kClassic ? usbemu::classic_receiver() : usbemu::kestrel_receiver();
  desc.serial = std::move(serial);
  return desc;
}

class UnreadableSerial : public testing::TestWithParam<Kind> {};

TEST_P(UnreadableSerial, BetweenTwoOthersShiftsNoSerialOntoAnotherReceiver) {
  const Kind kind = GetParam();
  usbemu::Testbed bed;
  bed.add_device(receiver_of(kind, "SER000000001"));
  bed.add_device(receiver_of(kind, usbemu::UsbString::unreadable()));
  bed.add_device(receiver_of(kind, "SER000000003"));

  std::vector<Entry> listed;
  for (const Entry& e : list_receivers()) {
    if (e.kind == kind) listed.push_back(e);
  }
  EXPECT_EQ(listed, (std::vector<Entry>{
                        {kind, 0, "SER000000001"}, {kind, 1, ""}, {kind, 2, "SER000000003"}}));

  for (const auto& [serial, index] :
       {std::pair{"SER000000003", 2u}, std::pair{"SER000000001", 0u}}) {
    std::string failure;
    const auto rx = open_requested(*parse_device_argument(serial), failure);
    ASSERT_TRUE(rx) << failure;
    EXPECT_EQ(rx->selection(), (Selection{kind, index}));
    BoardStrings board;
    EXPECT_EQ(rx->board(board), 0);
    EXPECT_EQ(board.serial, serial);  // the receiver really opened is the one named
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnreadableSerial, testing::Values(Kind::kClassic, Kind::kKestrel),
                         [](const testing::TestParamInfo<Kind>& i) {
                           return std::string(kind_name(i.param));
                         });

TEST(DeviceNode, RefusedNodeIsSeenByTheLayerAndNamedInTheFailure) {
  usbemu::Testbed bed;
  usbemu::DeviceDesc refused = usbemu::classic_receiver("SER000000001");
  refused.open_refused = true;  // before any other thread: this thread loses its override
  bed.add_device(refused);
  bed.add_device(usbemu::classic_receiver("SER000000002"));

  EXPECT_EQ(device_node_access(Kind::kClassic, 0), NodeAccess::kDenied);
  EXPECT_EQ(device_node_access(Kind::kClassic, 1), NodeAccess::kAllowed);
  EXPECT_EQ(device_node_access(Kind::kClassic, 2), NodeAccess::kUnknown);
  std::string failure;
  EXPECT_FALSE(open_receiver(Selection{Kind::kClassic, 0}, failure));
  EXPECT_EQ(failure,
            "cannot open classic:0: access denied; install the udev rule norva-sdr.rules "
            "(lib/udev/rules.d of the installation) into /etc/udev/rules.d, then replug the "
            "receiver");
  EXPECT_TRUE(open_receiver(Selection{Kind::kClassic, 1}, failure));
}

}  // namespace

// Progress comes from the layer, one step per block, ending with all of them done; a refused
// transfer reports no block at all.
TEST(FirmwareProgress, OneStepPerBlockFromTheLayer) {
  usbemu::Testbed bed;
  bed.add_device(usbemu::classic_receiver("SER000000001"));
  std::string failure;
  const auto rx = open_requested(Request{}, failure);
  ASSERT_TRUE(rx) << failure;

  char image_path[] = "/tmp/norva-layer-image-XXXXXX";
  const int fd = mkstemp(image_path);
  ASSERT_GE(fd, 0);
  const std::string image(3000, '\x5a');  // three blocks, the last one partly filled
  ASSERT_EQ(write(fd, image.data(), image.size()), static_cast<ssize_t>(image.size()));
  close(fd);
  std::vector<std::pair<size_t, size_t>> steps;
  auto record = [&](size_t done, size_t total) { steps.emplace_back(done, total); };
  EXPECT_EQ(rx->write_firmware(image_path, record), 0);
  EXPECT_EQ(steps, (std::vector<std::pair<size_t, size_t>>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));

  steps.clear();
  EXPECT_EQ(rx->read_firmware(image_path, record), 0);
  ASSERT_EQ(steps.size(), 131u);  // 0, then each of the 130 blocks of the dump
  EXPECT_EQ(steps.back(), (std::pair<size_t, size_t>{130, 130}));

  steps.clear();
  EXPECT_NE(rx->write_firmware("/nonexistent/image.bin", record), 0);
  EXPECT_EQ(steps, (std::vector<std::pair<size_t, size_t>>{{0, 0}}));
  std::remove(image_path);
}

// The libraries' setters report success whatever their transfers gave: the layer reports a
// failed transfer (the receiver still attached) by libusb's code, and a lost receiver as lost
// for every later setting, also one the library answers without sending.
class SettingTransfers : public testing::TestWithParam<Kind> {};

TEST_P(SettingTransfers, AFailedTransferAndALostReceiverAreReported) {
  usbemu::Testbed bed;
  usbemu::Device& device = bed.add_device(receiver_of(GetParam(), "SER000000001"));
  std::string failure;
  const auto rx = open_receiver(Selection{GetParam(), 0}, failure);
  ASSERT_TRUE(rx) << failure;
  double actual = 0;
  ASSERT_EQ(rx->set_frequency(433.92e6, actual), 0);

  device.inject_fault(usbemu::Fault::stall(usbemu::FaultMatch::any()));
  const int stalled = rx->set_frequency(868.3e6, actual);
  EXPECT_NE(stalled, 0);
  if (stalled == Adapter::kTransferFailed) {
    EXPECT_EQ(rx->error_text(stalled), "-9 (LIBUSB_ERROR_PIPE)");
  }
  EXPECT_FALSE(rx->lost());
  EXPECT_EQ(rx->set_frequency(915e6, actual), 0);  // one stall only: the next one goes through

  device.unplug();
  EXPECT_NE(rx->set_frequency(433.92e6, actual), 0);
  EXPECT_TRUE(rx->lost());
  EXPECT_EQ(rx->set_vga_level(0), Adapter::kTransferFailed);  // unchanged: nothing sent
}

INSTANTIATE_TEST_SUITE_P(Kinds, SettingTransfers, testing::Values(Kind::kClassic, Kind::kKestrel),
                         [](const testing::TestParamInfo<Kind>& i) {
                           return std::string(kind_name(i.param));
                         });
