// The completion flag of an asynchronous read, as both device records hold it.
//
// Whoever cancels (the callback, another host thread, close) sets it together with the stream
// state; the reading thread clears it; and libusb_handle_events_timeout_completed, which takes
// it as a plain `int*`, reads it under libusb's own event lock before it waits, and returns at
// once when it is set.
//
// The flag is therefore a real int object: the pointer handed to libusb is a genuine int*, not
// a cast of a std::atomic<int>, whose layout the language does not promise. Every access of
// ours goes through std::atomic_ref, so the threads of this library never race on it. libusb's
// plain read of an aligned int sees the old or the new value, never a mix; a cancel made while
// the reader already waits is also announced with libusb_interrupt_event_handler, so no stop
// depends on when libusb looks.
#pragma once

#include <atomic>

namespace norva::common {

class CompletionFlag {
 public:
  int load() const { return std::atomic_ref<int>(value_).load(); }
  void store(int value) { std::atomic_ref<int>(value_).store(value); }
  // The flag as libusb_handle_events_timeout_completed takes it.
  int* for_libusb() { return &value_; }

 private:
  alignas(std::atomic_ref<int>::required_alignment) mutable int value_ = 0;
};

}  // namespace norva::common
