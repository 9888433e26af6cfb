// Fault injection for control requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace usbemu {

enum class FaultKind {
  kStall,       // URB status -EPIPE: LIBUSB_ERROR_PIPE; the model is not called
  kIoError,     // URB status -EPROTO: LIBUSB_ERROR_IO; the model is not called
  kShort,       // completes with status 0, but only `short_length` bytes move. OUT: the
                // request is incomplete, so the model is not called (board state unchanged);
                // IN: the model answers and its answer is cut to `short_length` bytes
  kNoAnswer,    // never completes: libusb discards it at its time-out (300 ms for the
                // library's requests) and reports LIBUSB_ERROR_TIMEOUT; the model is not
                // called. Costs real time: use sparingly.
  kDisconnect,  // the device is lost at this request: it completes with -ENODEV and the
                // device behaves as after Device::unplug()
};

// Which requests a fault hits. Unset fields match anything; an empty match is "every
// request", so {.occurrence = N} is the N-th control request after the fault was armed.
struct FaultMatch {
  std::optional<uint8_t> request_type;  // bmRequestType
  std::optional<uint8_t> request;       // bRequest
  std::optional<uint16_t> value;        // wValue
  std::optional<uint16_t> index;        // wIndex
  // The first matching request hit is the `occurrence`-th one (1-based) counted from when
  // the fault was armed; from there `count` consecutive matches are hit (0: all later).
  unsigned occurrence = 1;
  unsigned count = 1;

  // Builders (designated initializers of optionals trip -Wmissing-field-initializers):
  //   FaultMatch::request_code(0xE5).with_value(1).nth(3)
  static FaultMatch any() { return {}; }
  static FaultMatch request_code(uint8_t code) {
    FaultMatch m;
    m.request = code;
    return m;
  }
  FaultMatch& with_type(uint8_t type) {
    request_type = type;
    return *this;
  }
  FaultMatch& with_value(uint16_t v) {
    value = v;
    return *this;
  }
  FaultMatch& with_index(uint16_t i) {
    index = i;
    return *this;
  }
  FaultMatch& nth(unsigned n) {
    occurrence = n;
    return *this;
  }
  FaultMatch& times(unsigned n) {
    count = n;
    return *this;
  }  // 0: every later match
};

struct Fault {
  FaultMatch match;
  FaultKind kind = FaultKind::kStall;
  size_t short_length = 0;  // kShort only

  static Fault stall(FaultMatch m) { return {m, FaultKind::kStall, 0}; }
  static Fault io_error(FaultMatch m) { return {m, FaultKind::kIoError, 0}; }
  static Fault short_transfer(FaultMatch m, size_t moved) { return {m, FaultKind::kShort, moved}; }
  static Fault no_answer(FaultMatch m) { return {m, FaultKind::kNoAnswer, 0}; }
  static Fault disconnect(FaultMatch m) { return {m, FaultKind::kDisconnect, 0}; }
};

}  // namespace usbemu
