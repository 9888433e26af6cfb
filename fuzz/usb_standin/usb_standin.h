// A link-time stand-in for libusb-1.0 in which a hostile receiver answers from the fuzzer's
// bytes. The device-side harnesses link it in place of the real libusb: umockdev costs a
// testbed and a socket round trip per request, far too slow for one session per input.
//
// It implements the part of libusb's API the two receiver libraries call, deterministically,
// on one thread: every answer the device gives (control replies of any length, stalls,
// time-outs, string descriptors, bulk completions, a disconnect) is the next decision read
// from the input; an exhausted input reads as zeros, which are always the well-behaved answer,
// so an empty input is a normal session. Nothing ever blocks: a time-out only advances a
// virtual clock, and asynchronous transfers complete only from within
// libusb_handle_events_timeout_completed, oldest first as the kernel completes URBs of one
// endpoint, or while a synchronous request waits (as in libusb, whose synchronous calls handle
// events: the sample callback may then run on the thread of a setter). A cancelled transfer always
// comes back within a few event handling calls (the kernel guarantees that), as cancelled or, when
// it raced its completion, as completed.
//
// It also keeps the books a leak check needs (contexts, device lists and references, handles,
// transfers) and aborts on a misuse libusb would not survive (a transfer freed in flight,
// a handle closed with transfers in flight, an unknown pointer, a synchronous request or event
// handling from within a completion callback, which would wait for the event lock that its own
// thread holds while it handles a round of events).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace usb_standin {

// The fuzzer's bytes as a stream of decisions; reads past the end give zeros. When a seed is
// recorded, the bytes an answer model plans are read first, and every byte read is kept.
class Decisions {
 public:
  void reset(const uint8_t* data, size_t size) {
    data_ = data;
    size_ = size;
    pos_ = 0;
    planned_.clear();
    recorded_.clear();
  }
  uint8_t byte() {
    uint8_t b = 0;
    if (!planned_.empty()) {
      b = planned_.front();
      planned_.pop_front();
    } else if (pos_ < size_) {
      b = data_[pos_++];
    }
    recorded_.push_back(b);
    return b;
  }
  uint16_t u16() { return static_cast<uint16_t>(byte() | (byte() << 8)); }
  uint32_t u32() { return static_cast<uint32_t>(u16() | (uint32_t{u16()} << 16)); }
  void plan(const std::vector<uint8_t>& bytes) {
    planned_.insert(planned_.end(), bytes.begin(), bytes.end());
  }
  const std::vector<uint8_t>& recorded() const { return recorded_; }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
  std::deque<uint8_t> planned_;
  std::vector<uint8_t> recorded_;
};

// A well-behaved receiver, for recording seed inputs: the answers it gives are turned into the
// decisions that reproduce them.
class AnswerModel {
 public:
  virtual ~AnswerModel() = default;
  // The reply to a vendor or standard IN request; nothing: the request stalls.
  virtual std::optional<std::vector<uint8_t>> control_in(uint8_t request, uint16_t value,
                                                         uint16_t index, uint16_t length) = 0;
  // A piece of at most 255 bytes that fills every bulk buffer, repeated.
  virtual std::vector<uint8_t> bulk_piece() = 0;
};

// With a model set, the sessions that follow take their answers from it (the harness's own
// choices stay zero, the usual session); decisions().recorded() is then a seed input.
void set_answer_model(AnswerModel* model);

// What kind of device sits on the emulated bus.
enum class DeviceKind : uint8_t { kClassic, kKestrel, kUnrelated };

// What the stand-in holds at a moment; all zero once everything a session obtained is given
// back.
struct Books {
  int contexts = 0;
  int device_lists = 0;
  int device_refs = 0;
  int handles = 0;
  int claimed_interfaces = 0;
  int transfers = 0;
  int transfers_in_flight = 0;
  bool all_returned() const {
    return contexts == 0 && device_lists == 0 && device_refs == 0 && handles == 0 &&
           claimed_interfaces == 0 && transfers == 0 && transfers_in_flight == 0;
  }
};

// Starts a session on the given input: reads the bus (1 to 3 devices, `own` first by default)
// and resets every book and the clock. The previous session must have returned everything.
void begin_session(const uint8_t* data, size_t size, DeviceKind own);

// The decision stream of the running session, for the harness's own choices.
Decisions& decisions();

// Devices of `kind` on the bus (present or since lost); receivers a listing may report.
int devices_of_kind(DeviceKind kind);

Books books();

// Called once from the event handling, as if another thread acted, when that many event
// handling calls have happened since it was armed; disarmed when it ran or by disarm().
void arm_host_action(int after_events, std::function<void()> action);
void disarm_host_action();

// Event handling calls since the last arm, and the milliseconds of virtual time so far.
long events_since_arm();
uint64_t virtual_ms();

// A call of libusb's event handling made in this session: libusb_handle_events_timeout_completed
// with its time-out (microseconds, -1 for none) and completion flag (null for none), or
// libusb_interrupt_event_handler. The only event-handling functions the stand-in has: a
// library that used libusb's lock_events family would not link.
struct EventCall {
  enum Function : uint8_t { kHandleEvents, kInterrupt };
  Function function;
  long timeout_us;
  const int* completed;
};
const std::vector<EventCall>& event_calls();

}  // namespace usb_standin
