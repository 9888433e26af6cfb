// The classic receiver's device record: everything the library knows about one opened
// receiver. The host only ever sees an opaque norva_dev_t pointer.
//
// Ownership conventions (shared by every source file of the library):
// - The record is created zero-filled by allocate_record() and released by release_record()
//   (record.cpp); norva_rx_close is the only caller of release_record.
// - transfers: array of buffer_count pointers from std::malloc/std::calloc, each transfer from
//   libusb_alloc_transfer (freed with libusb_free_transfer, then std::free on the array).
// - raw_buffers: array of buffer_count pointers from std::calloc, each buffer std::malloc'd.
// - float_buffer and sync_buffer: std::malloc'd (released with std::free).
// release_record() frees anything of the above still present, so no resource outlives the record.
//
// Which thread owns which field. The host configures a record from one thread at a time (the
// "host thread"); while one thread blocks in norva_rx_read_async (the "reading thread", which
// also runs the completion handler and the host's callback), the host thread may go on
// configuring, and a thread may cancel or close.
// - libusb_ctx, libusb_devh, the texts, reset_on_close: written at open and close only.
// - The ring (buffer_count, buffer_bytes, transfers, raw_buffers, float_buffer, error_streak,
//   device_lost, sample_callback, callback_context, stream_book's ring fields) and the
//   conversion state (dc_estimate, amplitude_average, lane_scale): the reading thread while a
//   read runs; the host thread otherwise.
// - Tuning, rate, filter and gain caches and the RFFC507x shadows: the host thread.
// - board_gpo: any thread, only under board_lock (setters, stream start and teardown, close).
// - iq_order and direct_sampling: written by the host thread, read by the reading thread for
//   every buffer: atomics (one load per buffer, nothing per sample).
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
#include <mutex>

#include <libusb.h>

#include "completion_flag.h"
#include "norva.h"
#include "stream_bookkeeping.h"

namespace norva {

// Values of stream_state.
enum StreamState : int32_t {
  STREAM_IDLE = 0,
  STREAM_STARTING = 1,
  STREAM_RUNNING = 2,
  STREAM_CANCELING = 3,
};

constexpr int kTextSize = 64;
constexpr int kRffcRegisterCount = 31;

}  // namespace norva

struct norva_dev {
  libusb_context* libusb_ctx;
  libusb_device_handle* libusb_devh;

  // Asynchronous streaming ring.
  uint32_t buffer_count;
  uint32_t buffer_bytes;
  libusb_transfer** transfers;
  uint8_t** raw_buffers;
  int32_t error_streak;
  int32_t device_lost;

  // Board control word (bit map in transport.h); changed only under board_lock, see
  // change_board_gpo in transport.h.
  uint16_t board_gpo;
  std::mutex board_lock;

  // Identification texts, NUL-terminated ASCII.
  char hw_revision[norva::kTextSize];
  char fw_version[norva::kTextSize];
  char fw_build[norva::kTextSize];
  char manufacturer[norva::kTextSize];
  char product[norva::kTextSize];
  char serial[norva::kTextSize];

  // Tuning, rate, filters and gains as last set.
  double tuned_hz;
  int32_t band;
  double sample_rate_hz;
  int32_t lpf_index;
  int32_t lna_level;
  int32_t vga_level;
  int32_t bw_index;
  int32_t bw_adj_index;
  std::atomic<int32_t> direct_sampling;

  // Host callback of the asynchronous read.
  norva_rx_cb_t sample_callback;
  void* callback_context;

  // The stop hand-over between the reading thread and a canceller or closer.
  std::atomic<int32_t> stream_state;
  norva::common::CompletionFlag completion_flag;

  // Sample conversion state.
  std::atomic<int32_t> iq_order;
  float dc_estimate[2];
  float amplitude_average[2];
  float lane_scale[2];
  float* float_buffer;

  // Chip references and the RFFC507x shadow registers.
  double max2830_ref_hz;
  uint64_t rffc507x_ref_hz;
  uint16_t rffc507x_regs[norva::kRffcRegisterCount];
  uint16_t rffc507x_regs_sent[norva::kRffcRegisterCount];

  // Synchronous streaming.
  std::atomic<int32_t> sync_active;
  uint8_t* sync_buffer;

  // Set by norva_rx_reset: close then sends NORVA_REQ_RESET.
  int32_t reset_on_close;

  // Streaming engine's own bookkeeping (transfers in flight, allocated sizes).
  norva::common::StreamBookkeeping stream_book;
};

namespace norva {

// A record is open while it has both a libusb context and a device handle.
inline bool is_open(const norva_dev* dev) {
  return dev != nullptr && dev->libusb_ctx != nullptr && dev->libusb_devh != nullptr;
}

// NORVA_ERR_NO_DEV, NORVA_ERR_NOT_OPEN or NORVA_OK: the first test of every operation.
inline int check_record(const norva_dev* dev) {
  if (dev == nullptr) return NORVA_ERR_NO_DEV;
  if (dev->libusb_ctx == nullptr || dev->libusb_devh == nullptr) return NORVA_ERR_NOT_OPEN;
  return NORVA_OK;
}

// Zero-filled record, or nullptr when memory is short.
norva_dev* allocate_record();

// Frees every resource the record still owns (streaming leftovers, handle, context) and the
// record itself. Safe on a partly filled record.
void release_record(norva_dev* dev);

}  // namespace norva
