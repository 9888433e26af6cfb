// Another firmware plugs into the same device emulation through DeviceModel.
#include "libusb_session.h"

namespace {

// Answers IN request 0x01 with its call count and, on OUT request 0x02, puts wValue bytes
// on the bulk endpoint: a command that makes the firmware send data.
class CommandFirmware final : public usbemu::DeviceModel {
 public:
  void attached(usbemu::Device& device) override { device_ = &device; }

  usbemu::ControlReply handle_control(const usbemu::ControlSetup& setup,
                                      std::span<const uint8_t>) override {
    if (setup.request_type == 0xC0 && setup.request == 0x01) {
      return usbemu::ControlReply::in({static_cast<uint8_t>(++calls_)});
    }
    if (setup.request_type == 0x40 && setup.request == 0x02) {
      device_->queue_bulk(usbemu::BulkCompletion::full(), std::vector<uint8_t>(setup.value, 0xAB));
      return usbemu::ControlReply::ok();
    }
    return usbemu::ControlReply::stall();
  }

 private:
  usbemu::Device* device_ = nullptr;
  int calls_ = 0;  // emulation thread only
};

TEST(UsbemuCustomModel, CommandsReachTheModelWhichDrivesTheBulkEndpoint) {
  usbemu::Testbed bed;
  usbemu::DeviceDesc desc = usbemu::kestrel_receiver();
  desc.model = std::make_shared<CommandFirmware>();
  usbemu::Device& dev = bed.add_device(desc);
  LibusbSession usb;
  libusb_device_handle* h = usb.open_claimed(dev);

  unsigned char count = 0;
  EXPECT_EQ(libusb_control_transfer(h, 0xC0, 0x01, 0, 0, &count, 1, 300), 1);
  EXPECT_EQ(libusb_control_transfer(h, 0xC0, 0x01, 0, 0, &count, 1, 300), 1);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(libusb_control_transfer(h, 0x40, 0x03, 0, 0, nullptr, 0, 300), LIBUSB_ERROR_PIPE);

  EXPECT_EQ(libusb_control_transfer(h, 0x40, 0x02, 16, 0, nullptr, 0, 300), 0);
  unsigned char buf[64] = {};
  int got = 0;
  EXPECT_EQ(libusb_bulk_transfer(h, 0x81, buf, sizeof buf, &got, 5000), 0);
  EXPECT_EQ(got, 64);        // full completion of the host's buffer ...
  EXPECT_EQ(buf[15], 0xAB);  // ... starting with the queued bytes
  EXPECT_EQ(buf[16], 0);
}

}  // namespace
