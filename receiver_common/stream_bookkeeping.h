// What the streaming engine keeps in a device record beyond the documented streaming fields.
//
// The completion handler runs on whichever thread handles libusb's events: the reading thread,
// or a thread whose synchronous request (a setter's control transfer) handles them while it
// waits. libusb lets one thread at a time handle events, so two completions never overlap, but
// a completion on a setter's thread does overlap the reading thread's own work on the ring
// (submitting it, the cancellation pass, the teardown). The ring lock guards everything both
// touch: the masks and flag below and the record's error_streak and device_lost while a read
// runs. It is held only briefly, never across libusb's event handling and never across the
// host's callback. The state lock and its condition are the meeting point of the reading
// thread and one that closes the record and waits for the read to end.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace norva::common {

struct StreamBookkeeping {
  std::mutex ring_lock;
  // Announces the end of a completion handler's work on a transfer (bit cleared in `handling`).
  std::condition_variable handler_done;
  // Bit i is set while transfer i is submitted and has not come back, and while its completion
  // handler runs. A transfer in flight belongs to libusb (or to its handler) and must never be
  // freed; an empty set while streaming means nothing can ever be delivered again.
  uint64_t in_flight;
  // Bit i is set while the completion handler of transfer i delivers it (outside the lock).
  uint64_t handling;
  // Bit i is set when transfer i last came back cancelled: its status, as the handler saw it.
  uint64_t cancelled;
  // Entries of the transfers and raw_buffers arrays as they were allocated, so they are
  // released with the size they have even if buffer_count changed in between.
  uint32_t transfers_allocated;
  uint32_t raw_buffers_allocated;
  // Set during the final drain of the teardown: completions only come home.
  bool draining;
  // The reading thread publishes its changes of stream_state to running and to idle under
  // this lock and announces them, so a closing thread can sleep until the read has ended
  // instead of polling.
  std::mutex state_lock;
  std::condition_variable state_changed;
  // Embedded builds only: a front end's cancel that came before the read ran, applied as soon
  // as it runs (the C interface's cancel does nothing until then).
  std::atomic<bool> cancel_latched;
};

}  // namespace norva::common
