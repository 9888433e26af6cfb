// What the streaming engine keeps in a device record beyond the documented streaming fields.
// The ring fields belong to the thread that runs the asynchronous read (the completion handler
// runs on that thread too), so they need no atomics. The state lock and its condition are the
// meeting point of that thread and one that closes the record and waits for the read to end.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace norva::common {

struct StreamBookkeeping {
  // Bit i is set while transfer i is submitted and has not come back. A transfer in flight
  // belongs to libusb and must never be freed; an empty set while streaming means nothing
  // can ever be delivered again.
  uint64_t in_flight;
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
};

}  // namespace norva::common
