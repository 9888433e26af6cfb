// What the kestrel receiver's streaming does in its own way; the ring, the event loop, the
// cancellation and the teardown are the shared engine's (receiver_common/stream_engine.h).
#pragma once

#include <cstdint>

#include "buffer_conversion.h"
#include "device_record.h"
#include "library_messages.h"
#include "stream_engine.h"
#include "sync_stream.h"
#include "transport.h"

namespace norva_sdr {

struct KestrelStreamPolicy {
  using Record = norva_sdr_dev;
  using Callback = norva_sdr_cb_t;

  static constexpr int kErrNoMem = NORVA_SDR_ERR_NO_MEM;
  static constexpr int kErrAsyncInSync = NORVA_SDR_ERR_ASYNC_IN_SYNC;
  static constexpr int kErrSyncInAsync = NORVA_SDR_ERR_SYNC_IN_ASYNC;
  static constexpr int kErrSyncNotStarted = NORVA_SDR_ERR_SYNC_NOT_STARTED;
  // A buffer that completes while the stream is being cancelled is not delivered.
  static constexpr bool kDeliverWhileCanceling = false;

  static constexpr uint32_t kSamplesPerUnit = 4096;
  static constexpr uint32_t kDefaultUnits = 16;
  static constexpr uint32_t kScanMinUnits = 16;

  // Buffer length in units of 4096 complex samples, even and at least 2: below 8192
  // samples the default of 16 units. Scanning needs buffers of at least 16 units; a
  // shorter stream switches it off in the record (the firmware is not told).
  static uint64_t size_buffers(Record& dev, uint32_t length) {
    dev.buffer_units =
        length < 2 * kSamplesPerUnit ? kDefaultUnits : (length / kSamplesPerUnit) & ~1u;
    if (dev.buffer_units < kScanMinUnits) dev.scan_active = 0;
    return uint64_t{dev.buffer_units} * kUnitBytes;
  }

  static void start_flow(Record& dev) {
    if (check_record(&dev) != NORVA_SDR_OK) return;
    send_command(&dev, NORVA_SDR_CMD_RX_START, static_cast<uint16_t>(dev.buffer_units));
  }
  static void stop_flow(Record& dev) {
    if (check_record(&dev) != NORVA_SDR_OK) return;
    send_command(&dev, NORVA_SDR_CMD_RX_STOP, 0);
  }
  static void flow_released(Record&) {}

  static void start_sync_flow(Record& dev) { start_flow(dev); }
  static void stop_sync_flow(Record& dev) { stop_flow(dev); }

  static void convert_sync(Record& dev, unsigned char* raw, uint64_t bytes, float* out) {
    convert_buffer(dev, raw, bytes, out);
  }
  static void deliver(Record& dev, unsigned char* raw, uint32_t bytes) {
    convert_buffer(dev, raw, bytes, dev.float_buffer);
    if (dev.sample_callback != nullptr) {
      dev.sample_callback(dev.float_buffer, bytes / 4, &dev, dev.callback_context);
    }
  }

  static void print_submit_failed(int index, int code) {
    norva::common::print_message("Failed to submit transfer #%i, err %i\n", index, code);
  }
  static void print_running() { norva::common::print_message("NORVA_RUNNING...\n"); }
  static void print_canceling() { norva::common::print_message("NORVA_CANCELING...\n"); }
  static void print_cancel_flags(uint8_t flags) { norva::common::print_message(" ~%08x", flags); }
};

using KestrelStream = norva::common::StreamEngine<KestrelStreamPolicy>;
using KestrelSyncStream = norva::common::SyncStream<KestrelStreamPolicy>;

}  // namespace norva_sdr
