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
};

struct Fault {
  FaultMatch match;
  FaultKind kind = FaultKind::kStall;
  size_t short_length = 0;  // kShort only
};

}  // namespace usbemu
