// Control requests as the emulated device sees them, and the interface a board model
// implements to answer them.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace usbemu {

// The 8-byte setup packet of a control transfer, decoded.
struct ControlSetup {
  uint8_t request_type = 0;  // bmRequestType (0x40 vendor OUT, 0xC0 vendor IN, 0x80 standard IN...)
  uint8_t request = 0;       // bRequest
  uint16_t value = 0;        // wValue
  uint16_t index = 0;        // wIndex
  uint16_t length = 0;       // wLength

  bool is_in() const { return (request_type & 0x80) != 0; }
  bool is_vendor() const { return (request_type & 0x60) == 0x40; }
  bool is_standard() const { return (request_type & 0x60) == 0x00; }
};

// How a model answers one control request.
//   status 0: the request completes; for IN requests `in_data` is returned (cut to wLength),
//             for OUT requests `out_accepted` bytes count as moved (default: all of them).
//   status < 0: the URB completes with that status and moves nothing:
//             -EPIPE is a stall (LIBUSB_ERROR_PIPE), -EPROTO an I/O error (LIBUSB_ERROR_IO).
struct ControlReply {
  int status = 0;
  std::vector<uint8_t> in_data;
  std::optional<size_t> out_accepted;

  static ControlReply ok() { return {}; }
  static ControlReply stall() { return {-EPIPE, {}, std::nullopt}; }
  static ControlReply io_error() { return {-EPROTO, {}, std::nullopt}; }
  static ControlReply in(std::vector<uint8_t> bytes) { return {0, std::move(bytes), std::nullopt}; }
};

// The firmware side of a device: decides what every vendor/class control request does.
// Standard requests (string descriptors) are answered by the device itself from its
// DeviceDesc and never reach the model.
//
// handle_control runs on the emulation's worker thread while test threads may inspect the
// model: an implementation guards its own state (std::mutex) and never blocks.
class Device;

class DeviceModel {
 public:
  virtual ~DeviceModel() = default;
  // Called once by Testbed::add_device with the device the model now runs, for models that
  // act on it (for instance queue bulk data in answer to a command). handle_control runs
  // without the device's lock, so it may call the Device's members.
  virtual void attached(Device& device) { (void)device; }
  // `out_data` holds the data stage of an OUT request (empty for IN requests).
  virtual ControlReply handle_control(const ControlSetup& setup,
                                      std::span<const uint8_t> out_data) = 0;
};

// A model that stalls every request: enough for devices that only need to be enumerable
// (an unrelated device, for instance).
class StallingModel final : public DeviceModel {
 public:
  ControlReply handle_control(const ControlSetup&, std::span<const uint8_t>) override {
    return ControlReply::stall();
  }
};

// One entry of a device's request log, in arrival order.
struct ControlRecord {
  uint64_t sequence = 0;  // 0, 1, 2... per device since the log was last cleared
  ControlSetup setup;
  // OUT: the data stage the host sent (all of it, as libusb sent it).
  // IN:  the bytes returned to the host (after any fault cut them short).
  std::vector<uint8_t> data;
  // URB completion status given to the host: 0, -EPIPE, -EPROTO, -ENODEV; -ENOENT when
  // the request was never answered and the host discarded it (a time-out).
  int status = 0;
  size_t actual_length = 0;  // bytes the host saw moved in the data stage
  bool answered = true;      // false for a request held by a time-out fault
  bool faulted = false;      // an injected fault decided the outcome
};

}  // namespace usbemu
