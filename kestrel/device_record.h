// The kestrel receiver's device record: everything the library knows about one opened
// receiver. The host only ever sees an opaque norva_sdr_dev_t pointer.
//
// Ownership conventions (shared by every source file of the library):
// - The record is created zero-filled by allocate_record() and released by release_record()
//   (record.cpp); norva_sdr_close is the only caller of release_record.
// - transfers, raw_buffers: the streaming engine's ring (receiver_common/stream_engine.h),
//   released by its free_buffers, which leaves a transfer still in flight to libusb.
// - float_buffer and sync_buffer: std::malloc'd (released with std::free).
// release_record() frees anything of the above still present, so no resource outlives the record.
//
// Which thread owns which field. The host configures a record from one thread at a time (the
// "host thread"); while one thread blocks in norva_sdr_read_async (the "reading thread", which
// also runs the completion handler and the host's callback), the host thread may go on
// configuring and scanning, and a thread may cancel or close.
// - libusb_ctx, libusb_devh, the texts, reset_on_close: written at open and close only.
// - The ring (buffer_count, buffer_bytes, buffer_units, transfers, raw_buffers, float_buffer,
//   error_streak, device_lost, sample_callback, callback_context, stream_book's ring fields)
//   and the conversion state (iq_order, dc_estimate, amplitude_average, lane_scale): the
//   reading thread while a read runs; the host thread otherwise.
// - Settings caches (tuned_hz, bandwidth_hz, auto_bw_factor, gains): the host thread; the
//   firmware does the rest, so no setter touches anything the stream uses.
// - direct_sampling, scan_active, scan_position: atomics; set by the host thread, read (and
//   scan_position written) by the reading thread for every buffer.
// - sync_active: atomic; the asynchronous start looks at it from the reading thread.
// - stream_state and completion_flag: atomics shared by the reading thread and whoever
//   cancels or closes (the flag is an int accessed atomically, as libusb takes it);
//   stream_book's state lock wakes a closing thread when the read ends.
// - A setter's synchronous request may handle the stream's completions on the setter's thread
//   (libusb lets one thread at a time do so): stream_book's ring lock guards what the
//   completion handler and the reading thread both touch (stream_bookkeeping.h).
#pragma once

#include <atomic>
#include <cstdint>

#include <libusb.h>

#include "completion_flag.h"
#include "norva_sdr.h"
#include "stream_bookkeeping.h"

namespace norva_sdr {

// Values of stream_state.
enum StreamState : int32_t {
  STREAM_IDLE = 0,
  STREAM_STARTING = 1,
  STREAM_RUNNING = 2,
  STREAM_CANCELING = 3,
};

constexpr int kTextSize = 64;

}  // namespace norva_sdr

struct norva_sdr_dev {
  libusb_context* libusb_ctx;
  libusb_device_handle* libusb_devh;

  // Asynchronous streaming ring; buffers are counted in units of 4096 complex samples.
  uint32_t buffer_count;
  uint32_t buffer_bytes;
  uint32_t buffer_units;
  libusb_transfer** transfers;
  uint8_t** raw_buffers;
  int32_t error_streak;
  int32_t device_lost;

  // Identification texts, NUL-terminated ASCII.
  char hw_revision[norva_sdr::kTextSize];
  char fw_version[norva_sdr::kTextSize];  // its first character selects the rate table
  char fw_build[norva_sdr::kTextSize];
  char manufacturer[norva_sdr::kTextSize];
  char product[norva_sdr::kTextSize];
  char serial[norva_sdr::kTextSize];

  // Settings as last sent to the firmware.
  double tuned_hz;
  double bandwidth_hz;
  double auto_bw_factor;
  int32_t lna_level;
  int32_t vga_level;
  std::atomic<int32_t> direct_sampling;

  // Frequency scanning.
  std::atomic<int32_t> scan_active;
  std::atomic<int32_t> scan_position;  // -1: the last converted buffer carried no tag

  // Host callback of the asynchronous read.
  norva_sdr_cb_t sample_callback;
  void* callback_context;

  // The stop hand-over between the reading thread and a canceller or closer.
  std::atomic<int32_t> stream_state;
  norva::common::CompletionFlag completion_flag;

  // Sample conversion state; iq_order follows the flag bits of each converted buffer.
  int32_t iq_order;
  float dc_estimate[2];
  float amplitude_average[2];
  float lane_scale[2];
  float* float_buffer;

  // Synchronous streaming.
  std::atomic<int32_t> sync_active;
  uint8_t* sync_buffer;

  // Set by norva_sdr_reset: close then sends NORVA_SDR_REQ_RESET.
  int32_t reset_on_close;

  // Streaming engine's own bookkeeping (transfers in flight, allocated sizes).
  norva::common::StreamBookkeeping stream_book;
};

namespace norva_sdr {

// NORVA_SDR_ERR_NO_DEV, NORVA_SDR_ERR_NOT_OPEN or NORVA_SDR_OK: the first test of every
// operation.
inline int check_record(const norva_sdr_dev* dev) {
  if (dev == nullptr) return NORVA_SDR_ERR_NO_DEV;
  if (dev->libusb_ctx == nullptr || dev->libusb_devh == nullptr) return NORVA_SDR_ERR_NOT_OPEN;
  return NORVA_SDR_OK;
}

// Zero-filled record, or nullptr when memory is short.
norva_sdr_dev* allocate_record();

// Frees every resource the record still owns (streaming leftovers, handle, context) and the
// record itself. Safe on a partly filled record.
void release_record(norva_sdr_dev* dev);

}  // namespace norva_sdr
