// The event-handling calls a library made in a session over the libusb stand-in
// (fuzz/usb_standin), in a notation that a test's expectation reads at a glance:
//   "wait"       libusb_handle_events_timeout_completed(1 s, the record's completion flag)
//   "step"       libusb_handle_events_timeout_completed(10 ms, no completion flag)
//   "interrupt"  libusb_interrupt_event_handler
// Any other call is spelled out with its time-out and flag, so it stands out in a failure.
#pragma once

#include <string>
#include <vector>

#include "usb_standin/usb_standin.h"

namespace norva::test {

inline std::vector<std::string> event_calls_made(const int* record_flag) {
  std::vector<std::string> calls;
  for (const usb_standin::EventCall& call : usb_standin::event_calls()) {
    if (call.function == usb_standin::EventCall::kInterrupt) {
      calls.emplace_back("interrupt");
    } else if (call.timeout_us == 1000000 && call.completed == record_flag) {
      calls.emplace_back("wait");
    } else if (call.timeout_us == 10000 && call.completed == nullptr) {
      calls.emplace_back("step");
    } else {
      calls.push_back("handle_events(" + std::to_string(call.timeout_us) + " us, " +
                      (call.completed == nullptr       ? "no flag"
                       : call.completed == record_flag ? "the record's flag"
                                                       : "another flag") +
                      ")");
    }
  }
  return calls;
}

// A read cancelled from its callback at the first buffer, with a ring of two transfers: the
// wait that delivered it ends (the flag is set; the interrupt the cancel sends is taken up by
// the first step), one step per cancel of the pass, the wait that sees the flag at once, a
// second pass with nothing left to cancel and its closing step.
inline const std::vector<std::string> kCancelledFromTheCallback = {"wait", "interrupt", "step",
                                                                   "step", "wait",      "step"};

// The same read cancelled by another thread just before its third wait: two waits each
// deliver a buffer, the third returns at once on the flag, then the same passes.
inline const std::vector<std::string> kCancelledFromAnotherThread = {
    "wait", "wait", "wait", "interrupt", "step", "step", "wait", "step"};

}  // namespace norva::test
