// The device table as libusb sees it: identities, strings, refused opens, late arrivals, and
// the interface held by one open file at a time.
#include "libusb_session.h"

#include <utility>

namespace {

struct Seen {
  uint16_t vendor, product, bcd;
};

std::vector<Seen> list_identities(libusb_context* ctx) {
  libusb_device** list = nullptr;
  const ssize_t n = libusb_get_device_list(ctx, &list);
  std::vector<Seen> seen;
  for (ssize_t i = 0; i < n; ++i) {
    libusb_device_descriptor d{};
    EXPECT_EQ(libusb_get_device_descriptor(list[i], &d), 0);
    seen.push_back({d.idVendor, d.idProduct, d.bcdDevice});
  }
  libusb_free_device_list(list, 1);
  return seen;
}

std::string read_string(libusb_device_handle* h, uint8_t index, int* result) {
  unsigned char text[256] = {};
  *result = libusb_get_string_descriptor_ascii(h, index, text, sizeof text);
  return *result > 0 ? std::string(reinterpret_cast<char*>(text), static_cast<size_t>(*result))
                     : std::string();
}

TEST(UsbemuEnumeration, DeviceTableIsWhatLibusbSees) {
  usbemu::Testbed bed;
  usbemu::Device& classic = bed.add_device(usbemu::classic_receiver("SERIAL-A"));
  usbemu::Device& kestrel = bed.add_device(usbemu::kestrel_receiver("SERIAL-K"));
  bed.add_device(usbemu::unrelated_device(0x1D6B, 0x0003));
  usbemu::DeviceDesc refused_desc = usbemu::classic_receiver("SERIAL-R");
  refused_desc.open_refused = true;
  usbemu::Device& refused = bed.add_device(refused_desc);
  usbemu::DeviceDesc mute_desc = usbemu::classic_receiver();
  mute_desc.serial = usbemu::UsbString::unreadable();
  mute_desc.manufacturer = usbemu::UsbString::absent();
  usbemu::Device& mute = bed.add_device(mute_desc);

  LibusbSession usb;
  const std::vector<Seen> seen = list_identities(usb.ctx());
  ASSERT_EQ(seen.size(), 5u);
  // Listed in the order the devices were added.
  const Seen expected[] = {{0x16D0, 0x132E, 0x0000},
                           {0x16D0, 0x132E, 0x0101},
                           {0x1D6B, 0x0003, 0x0100},
                           {0x16D0, 0x132E, 0x0000},
                           {0x16D0, 0x132E, 0x0000}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(seen[i].vendor, expected[i].vendor) << i;
    EXPECT_EQ(seen[i].product, expected[i].product) << i;
    EXPECT_EQ(seen[i].bcd, expected[i].bcd) << i;
  }

  int r = 0;
  libusb_device_handle* h = usb.open(classic, &r);
  ASSERT_EQ(r, 0);
  libusb_device_descriptor d{};
  ASSERT_EQ(libusb_get_device_descriptor(libusb_get_device(h), &d), 0);
  EXPECT_EQ(read_string(h, d.iSerialNumber, &r), "SERIAL-A");
  EXPECT_EQ(read_string(h, d.iManufacturer, &r), "Norva");
  EXPECT_EQ(read_string(h, d.iProduct, &r), "Norva classic receiver");
  EXPECT_EQ(classic.open_handles(), 1);

  ASSERT_NE(usb.open(kestrel, &r), nullptr);

  EXPECT_EQ(usb.open(refused, &r), nullptr);
  EXPECT_EQ(r, LIBUSB_ERROR_ACCESS);

  libusb_device_handle* m = usb.open(mute, &r);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(libusb_get_device_descriptor(libusb_get_device(m), &d), 0);
  EXPECT_EQ(d.iManufacturer, 0);
  read_string(m, d.iSerialNumber, &r);
  EXPECT_EQ(r, LIBUSB_ERROR_PIPE);
  // String requests are logged like any other control request.
  EXPECT_FALSE(mute.control_log().empty());
  EXPECT_TRUE(mute.vendor_log().empty());

  usb.close(h);
  // The emulation hears of the closed fd asynchronously.
  EXPECT_TRUE(classic.wait_until([&] { return classic.open_handles() == 0; }));
}

TEST(UsbemuEnumeration, DevicesAddedLaterAreFoundAndLostOnesAreGone) {
  usbemu::Testbed bed;
  bed.add_device(usbemu::classic_receiver("FIRST"));
  {
    LibusbSession usb;
    EXPECT_EQ(list_identities(usb.ctx()).size(), 1u);
  }
  usbemu::Device& second = bed.add_device(usbemu::classic_receiver("SECOND"));
  LibusbSession usb;
  EXPECT_EQ(list_identities(usb.ctx()).size(), 2u);
  libusb_device_handle* h = usb.open(second);
  ASSERT_NE(h, nullptr);
  unsigned char text[64];
  EXPECT_EQ(libusb_control_transfer(h, 0xC0, 0xE8, 0, 0, text, sizeof text, 300), 6);

  second.unplug();
  // The open handle now fails as with a removed device ...
  EXPECT_EQ(libusb_control_transfer(h, 0xC0, 0xE8, 0, 0, text, sizeof text, 300),
            LIBUSB_ERROR_NO_DEVICE);
  EXPECT_EQ(libusb_claim_interface(h, 0), LIBUSB_ERROR_NO_DEVICE);
  // ... and a new context does not list it any more.
  LibusbSession later;
  EXPECT_EQ(list_identities(later.ctx()).size(), 1u);
}

// Each LibusbSession opens its own file of the device node, as two programs do. The kernel
// gives interface 0 to one file at a time: the other's claim is refused as busy until the
// holder releases it or closes its file (as the libraries do: they never release).
TEST(UsbemuEnumeration, OneOpenFileAtATimeHoldsTheInterface) {
  usbemu::Testbed bed;
  usbemu::Device& rx = bed.add_device(usbemu::classic_receiver("ONE"));
  LibusbSession first;
  LibusbSession second;
  libusb_device_handle* a = first.open(rx);
  libusb_device_handle* b = second.open(rx);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);  // opening is not refused; claiming is

  EXPECT_EQ(libusb_claim_interface(a, 0), 0);
  EXPECT_EQ(libusb_claim_interface(b, 0), LIBUSB_ERROR_BUSY);
  EXPECT_EQ(libusb_release_interface(a, 0), 0);
  EXPECT_EQ(libusb_claim_interface(b, 0), 0);
  EXPECT_EQ(libusb_claim_interface(a, 0), LIBUSB_ERROR_BUSY);

  // Closed without a release and at once claimed through the other file, round after round:
  // the emulation learns of a closed file only when umockdev's worker does.
  libusb_device_handle* holder = b;
  libusb_device_handle* other = a;
  LibusbSession* holder_session = &second;
  for (int round = 0; round < 20; ++round) {
    holder_session->close(holder);
    ASSERT_EQ(libusb_claim_interface(other, 0), 0) << "round " << round;
    holder = holder_session->open(rx);
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(libusb_claim_interface(holder, 0), LIBUSB_ERROR_BUSY) << "round " << round;
    std::swap(holder, other);
    holder_session = holder_session == &first ? &second : &first;
  }
  EXPECT_TRUE(rx.interface_claimed());
}

}  // namespace
