// Shared helpers of the tests that run libnorva against the emulated classic receiver:
// requests in a comparable form, builders for the requests the library sends, and a test
// fixture with one emulated receiver.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "device_record.h"
#include "norva.h"
#include "stdout_capture.h"
#include "usb_requests.h"
#include "usbemu/usbemu.h"

namespace norva_test {

inline Req i2c(std::vector<uint8_t> bytes) {
  return out_req(NORVA_REQ_I2C, 0x60, 0, std::move(bytes));
}
inline Req si_reg(uint8_t reg, uint8_t value) { return i2c({reg, value}); }
inline Req max_reg(uint8_t reg, uint16_t value) {
  return out_req(NORVA_REQ_MAX2830, 1, 0,
                 {reg, static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)});
}
inline Req rffc_reg(uint8_t reg, uint16_t value) {
  return out_req(NORVA_REQ_RFFC507X, 1, 0,
                 {reg, static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)});
}
inline Req gpo(uint16_t value) { return out_req(NORVA_REQ_DEV_GPO, value); }
inline Req stream(bool on) { return out_req(NORVA_REQ_STREAM, on ? 1 : 0); }
// Multisynth/PLL parameter block of an integer ratio (P2 = 0, P3 = 1).
inline Req integer_block(uint8_t first_register, uint32_t p1) {
  return i2c({first_register, 0x00, 0x01, static_cast<uint8_t>((p1 >> 16) & 3),
              static_cast<uint8_t>((p1 >> 8) & 0xFF), static_cast<uint8_t>(p1 & 0xFF), 0, 0, 0});
}

// The emulated devices that are classic receivers, in the order libusb lists them (the
// order in which the library numbers receivers).
inline std::vector<usbemu::Device*> classic_receivers_in_libusb_order(usbemu::Testbed& bed) {
  std::vector<usbemu::Device*> order;
  libusb_context* ctx = nullptr;
  if (libusb_init(&ctx) < 0) return order;
  libusb_device** list = nullptr;
  const ssize_t n = libusb_get_device_list(ctx, &list);
  for (ssize_t i = 0; i < n; ++i) {
    libusb_device_descriptor d{};
    libusb_get_device_descriptor(list[i], &d);
    if (d.idVendor != 0x16D0 || d.idProduct != 0x132E || d.bcdDevice != 0) continue;
    for (usbemu::Device* dev : bed.devices()) {
      if (dev->bus_number() == libusb_get_bus_number(list[i]) &&
          dev->device_address() == libusb_get_device_address(list[i])) {
        order.push_back(dev);
      }
    }
  }
  if (n >= 0) libusb_free_device_list(list, 1);
  libusb_exit(ctx);
  return order;
}

// A test with one emulated classic receiver (and room for more). The testbed is declared
// first, so it outlives every libusb context the test opens.
class ClassicUsbTest : public ::testing::Test {
 protected:
  void SetUp() override { rx = &bed.add_device(usbemu::classic_receiver("SER0001")); }

  void TearDown() override {
    if (dev != nullptr) {
      capture_stdout([&] { norva_rx_close(dev); });
      dev = nullptr;
    }
  }

  // Opens receiver `index`; returns what the library printed. Fails the test on error.
  std::string open_receiver(uint32_t index = 0) {
    int rc = 0;
    std::string printed = capture_stdout([&] { rc = norva_rx_open(&dev, index); });
    EXPECT_EQ(rc, 0) << printed;
    return printed;
  }

  // Opens and forgets the requests of the open.
  void open_and_clear() {
    open_receiver();
    ASSERT_NE(dev, nullptr);
    rx->clear_log();
  }

  std::vector<Req> sent() const { return requests(rx->vendor_log()); }
  usbemu::ClassicBoardState board() const { return rx->classic().state(); }

  usbemu::Testbed bed;
  usbemu::Device* rx = nullptr;
  norva_dev_t* dev = nullptr;
};

}  // namespace norva_test
