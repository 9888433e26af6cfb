// Shared helpers of the tests that run libnorva_sdr against the emulated kestrel receiver:
// builders for the requests the library sends and a fixture with one emulated receiver.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "device_record.h"
#include "norva_sdr.h"
#include "stdout_capture.h"
#include "usb_requests.h"
#include "usbemu/usbemu.h"

namespace norva_test {

// A firmware command without payload.
inline Req cmd(uint16_t command, uint16_t argument = 0) {
  return out_req(NORVA_SDR_REQ_CMD, command, argument);
}

// A firmware command with an unsigned 64-bit little-endian payload.
inline Req cmd64(uint16_t command, uint64_t payload) {
  std::vector<uint8_t> bytes(8);
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(payload >> (8 * i));
  return out_req(NORVA_SDR_REQ_CMD, command, 0, bytes);
}

inline Req info_req(uint16_t which) { return in_req(NORVA_SDR_REQ_INFO, which, 0, 64); }

// Everything a fresh receiver is sent by norva_sdr_open, in order.
inline std::vector<Req> kestrel_open_sequence() {
  return {info_req(0),
          info_req(1),
          info_req(2),
          cmd(NORVA_SDR_CMD_OPEN),
          cmd64(NORVA_SDR_CMD_FREQUENCY, 100000000),
          cmd64(NORVA_SDR_CMD_SAMPLERATE, 25000000),
          cmd64(NORVA_SDR_CMD_AUTO_BANDWIDTH, 921)};
}

// A test with one emulated kestrel receiver (and room for more). The testbed is declared
// first, so it outlives every libusb context the test opens.
class KestrelUsbTest : public ::testing::Test {
 protected:
  void SetUp() override { rx = &bed.add_device(usbemu::kestrel_receiver("KSER0001")); }

  void TearDown() override {
    if (dev != nullptr) {
      capture_stdout([&] { norva_sdr_close(dev); });
      dev = nullptr;
    }
  }

  // Opens receiver `index`; returns what the library printed. Fails the test on error.
  std::string open_receiver(uint32_t index = 0) {
    int rc = 0;
    std::string printed = capture_stdout([&] { rc = norva_sdr_open(&dev, index); });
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
  usbemu::KestrelBoardState board() const { return rx->kestrel().state(); }

  usbemu::Testbed bed;
  usbemu::Device* rx = nullptr;
  norva_sdr_dev_t* dev = nullptr;
};

}  // namespace norva_test
