// The bulk IN endpoint 0x81: where its data comes from, how each URB completes, and at
// what pace the emulated device completes them.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace usbemu {

// How one bulk URB completes.
//   status 0          LIBUSB_TRANSFER_COMPLETED (full, or short when `length` is smaller)
//   -EPROTO           LIBUSB_TRANSFER_ERROR
//   -EPIPE            LIBUSB_TRANSFER_STALL
//   -EOVERFLOW        LIBUSB_TRANSFER_OVERFLOW
//   -ENODEV           LIBUSB_TRANSFER_NO_DEVICE; the device is lost from then on (as unplug())
// `length`: actual_length reported; default the whole buffer for status 0, else 0.
struct BulkCompletion {
  int status = 0;
  std::optional<size_t> length;

  static BulkCompletion full() { return {}; }
  static BulkCompletion short_by(size_t actual) { return {0, actual}; }
  static BulkCompletion error() { return {-EPROTO, std::nullopt}; }
  static BulkCompletion stall() { return {-EPIPE, std::nullopt}; }
  static BulkCompletion no_device() { return {-ENODEV, std::nullopt}; }
};

// Fills the buffer of the `sequence`-th completed bulk URB (0-based, per device, scripted
// completions included) and says how it completes. Called on the device's pacer thread with
// no fixture lock held; `buffer` is the whole URB buffer (the host's length, holding what the
// host had in it), and only its first `length` bytes reach the host. It must return in
// bounded time: a cancel, device loss and the Testbed's teardown wait for it. A source that
// keeps time (a real-time signal) waits with wait_until_due(), which they cut short.
using BulkSource = std::function<BulkCompletion(uint64_t sequence, std::span<uint8_t> buffer)>;

// For a source that keeps time: waits until `deadline` and returns true, or returns false as
// soon as the delivery under way no longer matters: the host discarded the URB or closed the
// device, the device was lost, or the Testbed is being torn down. The source should then
// return at once; what it returns is not used. Outside a source on a pacer thread it simply
// sleeps until `deadline` and returns true.
bool wait_until_due(std::chrono::steady_clock::time_point deadline);

// A source that fills every buffer with little-endian 16-bit words counting up across
// buffers (word k of the stream is k & 0xFFFF) and completes it in full.
BulkSource counting_source();

// When the pacer completes pending bulk URBs (oldest first).
struct BulkPacing {
  enum class Mode {
    kAsFastAsPossible,  // each URB as soon as it is submitted
    kInterval,          // one URB per `interval`, a steady stream
    kHold,              // none until Device::release_bulk(n) grants n completions
  };
  Mode mode = Mode::kAsFastAsPossible;
  std::chrono::microseconds interval{0};

  static BulkPacing as_fast_as_possible() { return {}; }
  static BulkPacing every(std::chrono::microseconds i) { return {Mode::kInterval, i}; }
  static BulkPacing hold() { return {Mode::kHold, std::chrono::microseconds{0}}; }
};

// URB bookkeeping of one endpoint kind (bulk or control) of one device.
// submitted: accepted by SUBMITURB; completed: given a status by the device (data, error,
// no-device); discarded: cancelled by the host while pending (completed with -ENOENT);
// reaped: handed back to the host by REAPURB(NDELAY).
// After a read has ended cleanly: in_flight() == 0 (every URB was reaped).
struct UrbCounts {
  uint64_t submitted = 0;
  uint64_t completed = 0;
  uint64_t discarded = 0;
  uint64_t reaped = 0;
  uint64_t pending = 0;    // submitted, neither completed nor discarded yet
  uint64_t abandoned = 0;  // still not reaped when the host closed the device node (a leak
                           // of the host: these stay counted in in_flight())

  uint64_t in_flight() const { return submitted - reaped; }
};

}  // namespace usbemu
