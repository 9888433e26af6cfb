// What the classic receiver's streaming does in its own way; the ring, the event loop, the
// cancellation and the teardown are the shared engine's (receiver_common/stream_engine.h).
#pragma once

#include <cstdint>

#include "device_record.h"
#include "library_messages.h"
#include "sample_conversion.h"
#include "stream_engine.h"
#include "sync_stream.h"
#include "transport.h"

namespace norva {

struct ClassicStreamPolicy {
  using Record = norva_dev;
  using Callback = norva_rx_cb_t;

  static constexpr int kErrNoMem = NORVA_ERR_NO_MEM;
  static constexpr int kErrAsyncInSync = NORVA_ERR_ASYNC_IN_SYNC;
  static constexpr int kErrSyncInAsync = NORVA_ERR_SYNC_IN_ASYNC;
  static constexpr int kErrSyncNotStarted = NORVA_ERR_SYNC_NOT_STARTED;
  // Every full buffer is delivered, also while the stream is being cancelled.
  static constexpr bool kDeliverWhileCanceling = true;

  static constexpr uint32_t kDefaultLength = 262144;  // complex samples
  static constexpr uint32_t kLengthGranule = 128;

  // Buffer length in complex samples: 0 selects the default, anything else is cut down to
  // a multiple of 128. Four bytes per complex sample.
  static uint64_t size_buffers(Record&, uint32_t length) {
    const uint32_t samples = length == 0 ? kDefaultLength : length & ~(kLengthGranule - 1);
    return uint64_t{samples} * 4;
  }

  // Sample flow on, then the board's stream-idle bit (12) cleared.
  static void start_flow(Record& dev) {
    send_stream_request(&dev, true);
    change_board_gpo(&dev, [](uint16_t word) { return word & ~kGpoStreamIdle; });
  }
  static void stop_flow(Record& dev) { send_stream_request(&dev, false); }
  static void flow_released(Record& dev) {
    change_board_gpo(&dev, [](uint16_t word) { return word | kGpoStreamIdle; });
  }

  static void start_sync_flow(Record& dev) { start_flow(dev); }
  // Synchronous stop only raises the stream-idle bit; it sends no stream request.
  static void stop_sync_flow(Record& dev) { flow_released(dev); }

  static void convert(Record& dev, const void* raw, uint64_t bytes, float* out) {
    common::ConversionState state = common::conversion_state_of(dev);
    common::convert(state, raw, bytes, out, common::kClassicCalibrationFactor);
  }
  static void convert_sync(Record& dev, unsigned char* raw, uint64_t bytes, float* out) {
    convert(dev, raw, bytes, out);
  }
  static void deliver(Record& dev, unsigned char* raw, uint32_t bytes) {
    convert(dev, raw, bytes, dev.float_buffer);
    if (dev.sample_callback != nullptr) {
      dev.sample_callback(dev.float_buffer, bytes / 4, dev.callback_context);
    }
  }

  static void print_submit_failed(int index, int code) {
    norva::common::print_message("Failed to submit transfer #%d, err %i\n", index, code);
  }
  static void print_running() {}
  static void print_canceling() { norva::common::print_message("NORVA_CANCELING \n"); }
  static void print_cancel_flags(uint8_t flags) { norva::common::print_message(" ~%02x", flags); }
};

using ClassicStream = common::StreamEngine<ClassicStreamPolicy>;
using ClassicSyncStream = common::SyncStream<ClassicStreamPolicy>;

}  // namespace norva
