// Synchronous streaming shared by both receiver libraries: one raw buffer, one blocking bulk
// read per call, converted into the caller's array.
//
// The policy adds to the streaming policy (see stream_engine.h):
//   static constexpr int kErrSyncInAsync, kErrSyncNotStarted;
//   static void start_sync_flow(Record&);   after the buffer exists
//   static void stop_sync_flow(Record&);    before the buffer is released
//   static void convert_sync(Record&, unsigned char* raw, uint64_t bytes, float* out);
#pragma once

#include <libusb.h>

#include <cstdint>
#include <cstdlib>

#include "stream_engine.h"

namespace norva::common {

template <class Policy>
struct SyncStream {
  using Record = typename Policy::Record;

  static int start(Record& rec, uint32_t length) {
    if (rec.stream_state.load() != kStreamIdle) return Policy::kErrSyncInAsync;
    if (rec.sync_active) return 0;
    // Claim the mode first, then look again: an asynchronous read starting on another thread
    // changes its state before it looks at the claim, so at most one of the two starts.
    rec.sync_active = 1;
    if (rec.stream_state.load() != kStreamIdle) {
      rec.sync_active = 0;
      return Policy::kErrSyncInAsync;
    }
    const uint64_t bytes = Policy::size_buffers(rec, length);
    if (bytes > UINT32_MAX) return refuse_start(rec);
    rec.buffer_bytes = static_cast<uint32_t>(bytes);
    rec.sync_buffer = static_cast<uint8_t*>(allocate_bytes(bytes));
    if (rec.sync_buffer == nullptr) return refuse_start(rec);
    Policy::start_sync_flow(rec);
    return 0;
  }

  static int read(Record& rec, float* samples, int* sample_count) {
    if (rec.sync_active != 1) return Policy::kErrSyncNotStarted;
    int transferred = 0;
    const int r = libusb_bulk_transfer(rec.libusb_devh, kSampleEndpoint, rec.sync_buffer,
                                       static_cast<int>(rec.buffer_bytes), &transferred, 0);
    if (r != 0) return r;
    Policy::convert_sync(rec, rec.sync_buffer, static_cast<uint64_t>(transferred), samples);
    if (sample_count != nullptr) *sample_count = transferred / 4;
    return 0;
  }

  static int refuse_start(Record& rec) {
    rec.buffer_bytes = 0;
    rec.sync_active = 0;
    return Policy::kErrNoMem;
  }

  static void stop(Record& rec) {
    if (!rec.sync_active) return;
    Policy::stop_sync_flow(rec);
    std::free(rec.sync_buffer);
    rec.sync_buffer = nullptr;
    rec.sync_active = 0;
  }
};

}  // namespace norva::common
