// What the streaming engine keeps in a device record beyond the documented streaming fields.
// Only the thread that runs the asynchronous read touches it (the completion handler runs on
// that thread too), so it needs no atomics.
#pragma once

#include <cstdint>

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
};

}  // namespace norva::common
