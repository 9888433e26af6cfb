// The asynchronous streaming engine shared by both receiver libraries: a ring of libusb bulk
// transfers on endpoint 0x81, the completion handler, the event loop on the caller's thread,
// cancellation and teardown.
//
// Every touch of the ring is made under libusb's event lock. A setter's synchronous control
// transfer on another thread handles the context's events whenever it gets that lock, and so
// runs the completion handler (and the host's callback) there. The reading thread therefore
// holds the lock while it submits, handles events and cancels, letting it go only for a
// moment after each round of events: libusb wakes the threads waiting on their own transfers
// only when the lock is let go, and one of them may then handle the next events itself. It
// is let go, too, for the teardown's own control transfer, which the reader could not
// complete while holding it.
//
// A library instantiates StreamEngine<Policy> with a small policy that says what differs:
//
//   using Record = ...;                  device record with the usual streaming fields
//   using Callback = ...;                type of the host's sample callback
//   static constexpr int kErrNoMem, kErrAsyncInSync;
//   static constexpr bool kDeliverWhileCanceling;
//   static uint64_t size_buffers(Record&, uint32_t length);   bytes per buffer (may set more)
//   static void start_flow(Record&);      sent once all buffers exist
//   static void stop_flow(Record&);       teardown, before the buffers are released
//   static void flow_released(Record&);   teardown, after the buffers are released
//   static void deliver(Record&, unsigned char* raw, uint32_t bytes);   convert + callback
//   static void print_submit_failed(int index, int code);
//   static void print_running();
//   static void print_canceling();
//   static void print_cancel_flags(uint8_t flags);
//
// Everything per buffer is resolved at compile time: the completion handler is a static
// member function of the instantiation, and the policy's functions are inlined into it.
#pragma once

#include <libusb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "library_messages.h"
#include "stream_bookkeeping.h"

namespace norva::common {

// Values of stream_state, shared by both records.
inline constexpr int32_t kStreamIdle = 0;
inline constexpr int32_t kStreamStarting = 1;
inline constexpr int32_t kStreamRunning = 2;
inline constexpr int32_t kStreamCanceling = 3;

inline constexpr unsigned char kSampleEndpoint = 0x81;
inline constexpr uint32_t kDefaultBufferCount = 16;
inline constexpr uint32_t kMaxBufferCount = 64;

inline uint32_t ring_size(uint32_t requested) {
  if (requested == 0) return kDefaultBufferCount;
  return requested > kMaxBufferCount ? kMaxBufferCount : requested;
}

// Room for a buffer of `bytes`; never asks malloc for zero bytes, so an empty buffer is still
// a distinct, freeable allocation.
inline void* allocate_bytes(uint64_t bytes) {
  return std::malloc(bytes == 0 ? 1 : static_cast<size_t>(bytes));
}

// Hands the stop over to the reading thread: only a running stream is switched to
// cancelling, and the completion flag makes the reader's event handling return. Returns
// whether this call switched it.
template <class Record>
bool request_cancel(Record& rec) {
  int32_t expected = kStreamRunning;
  if (!rec.stream_state.compare_exchange_strong(expected, kStreamCanceling)) return false;
  rec.completion_flag.store(1);
  return true;
}

template <class Policy>
class StreamEngine {
 public:
  using Record = typename Policy::Record;
  using Callback = typename Policy::Callback;

  // Sets up the transfers (reusing existing ones) and the raw buffers for buffer_count and
  // buffer_bytes. Returns 0 or kErrNoMem; what was allocated stays in the record.
  static int alloc_buffers(Record& rec) {
    StreamBookkeeping& book = rec.stream_book;
    if (rec.transfers != nullptr && book.transfers_allocated < rec.buffer_count) {
      return Policy::kErrNoMem;  // too few existing transfers to reuse for this ring
    }
    if (rec.transfers == nullptr) {
      rec.transfers = static_cast<libusb_transfer**>(
          std::calloc(rec.buffer_count == 0 ? 1 : rec.buffer_count, sizeof(libusb_transfer*)));
      if (rec.transfers == nullptr) return Policy::kErrNoMem;
      book.transfers_allocated = rec.buffer_count;
      for (uint32_t i = 0; i < rec.buffer_count; ++i) {
        rec.transfers[i] = libusb_alloc_transfer(0);
        if (rec.transfers[i] == nullptr) return Policy::kErrNoMem;
      }
    }
    if (rec.raw_buffers != nullptr) return Policy::kErrNoMem;
    rec.raw_buffers = static_cast<uint8_t**>(
        std::calloc(rec.buffer_count == 0 ? 1 : rec.buffer_count, sizeof(uint8_t*)));
    if (rec.raw_buffers == nullptr) return Policy::kErrNoMem;
    book.raw_buffers_allocated = rec.buffer_count;
    for (uint32_t i = 0; i < rec.buffer_count; ++i) {
      rec.raw_buffers[i] = static_cast<uint8_t*>(allocate_bytes(rec.buffer_bytes));
      if (rec.raw_buffers[i] == nullptr) return Policy::kErrNoMem;
    }
    return 0;
  }

  // Releases transfers and raw buffers. A transfer still in flight, and the buffer it writes
  // into, are left to libusb (leaked) rather than freed under it.
  static void free_buffers(Record& rec) {
    StreamBookkeeping& book = rec.stream_book;
    if (rec.transfers != nullptr) {
      for (uint32_t i = 0; i < book.transfers_allocated; ++i) {
        if (!in_flight(book, i) && rec.transfers[i] != nullptr) {
          libusb_free_transfer(rec.transfers[i]);
        }
      }
      std::free(rec.transfers);
      rec.transfers = nullptr;
    }
    if (rec.raw_buffers != nullptr) {
      for (uint32_t i = 0; i < book.raw_buffers_allocated; ++i) {
        if (!in_flight(book, i)) std::free(rec.raw_buffers[i]);
      }
      std::free(rec.raw_buffers);
      rec.raw_buffers = nullptr;
    }
    book.transfers_allocated = 0;
    book.raw_buffers_allocated = 0;
    book.in_flight = 0;
  }

  // Streams until cancelled or failed; returns the recorded libusb result. The record has
  // been checked for null/open by the caller.
  static int read_async(Record& rec, Callback callback, void* context, uint32_t count,
                        uint32_t length) {
    if (rec.sync_active) return Policy::kErrAsyncInSync;
    int32_t idle = kStreamIdle;
    if (!rec.stream_state.compare_exchange_strong(idle, kStreamStarting)) {
      return Policy::kErrAsyncInSync;
    }
    // Synchronous mode may have been claimed by another thread since the first look; the
    // claim there and the state change here are both made before the other is looked at,
    // so at most one of the two modes starts.
    if (rec.sync_active) {
      publish_state(rec, kStreamIdle);
      return Policy::kErrAsyncInSync;
    }
    rec.completion_flag.store(0);
    // Each read counts its own errors: what ended an earlier read must not end this one at
    // its first failed transfer, nor cut its cancellation short.
    rec.error_streak = 0;
    rec.device_lost = 0;
    rec.sample_callback = callback;
    rec.callback_context = context;
    rec.amplitude_average[0] = 0.0f;
    rec.amplitude_average[1] = 0.0f;

    rec.buffer_count = ring_size(count);
    const uint64_t bytes = Policy::size_buffers(rec, length);
    if (bytes > UINT32_MAX) return abandon_start(rec, Policy::kErrNoMem);
    rec.buffer_bytes = static_cast<uint32_t>(bytes);

    const int alloc_result = alloc_buffers(rec);
    if (alloc_result != 0) return abandon_start(rec, alloc_result);
    rec.float_buffer = static_cast<float*>(allocate_bytes(uint64_t{rec.buffer_bytes} * 2));
    if (rec.float_buffer == nullptr) return abandon_start(rec, Policy::kErrNoMem);

    Policy::start_flow(rec);

    libusb_lock_events(rec.libusb_ctx);
    StreamBookkeeping& book = rec.stream_book;
    book.in_flight = 0;
    book.draining = false;
    int submit_error = 0;
    for (uint32_t i = 0; i < rec.buffer_count; ++i) {
      libusb_transfer* t = rec.transfers[i];
      libusb_fill_bulk_transfer(t, rec.libusb_devh, kSampleEndpoint, rec.raw_buffers[i],
                                static_cast<int>(rec.buffer_bytes), &on_transfer, &rec, 0);
      t->flags = 0;
      const int r = libusb_submit_transfer(t);
      if (r < 0) {
        Policy::print_submit_failed(static_cast<int>(i), r);
        submit_error = r;
        break;
      }
      book.in_flight |= bit(i);
    }

    int result;
    if (book.in_flight == 0) {
      // Nothing reached the device: there is no stream to run.
      result = submit_error;
    } else {
      publish_state(rec, kStreamRunning);
      Policy::print_running();
      result = event_loop(rec);
    }
    libusb_unlock_events(rec.libusb_ctx);
    return teardown(rec, result);
  }

  // Stops a running read, from its own callback or from any other thread, and wakes the
  // reading thread's event handling at once instead of letting it notice within its wait.
  static void cancel_async(Record& rec) {
    if (request_cancel(rec)) libusb_interrupt_event_handler(rec.libusb_ctx);
  }

  // For closing from another thread: stops a read (one still starting is stopped as soon as
  // it runs) and returns once the reading thread has torn the stream down and gone idle.
  // Must not be called from the reading thread itself (the callback), which would wait for
  // itself.
  static void stop_and_wait_idle(Record& rec) {
    StreamBookkeeping& book = rec.stream_book;
    std::unique_lock<std::mutex> lock(book.state_lock);
    for (;;) {
      cancel_async(rec);
      if (rec.stream_state.load() == kStreamIdle) return;
      // The reader announces every change this waits for; the bounded wait only keeps a
      // close from hanging should a change ever come unannounced.
      book.state_changed.wait_for(lock, std::chrono::milliseconds(10));
    }
  }

 private:
  static constexpr timeval kWait{1, 0};
  static constexpr timeval kStep{0, 10000};
  // Up to 2 s of 10 ms steps: a cancelled transfer is back within a step or two on an idle
  // machine, but a loaded one can take far longer, and what never comes back is leaked.
  static constexpr int kDrainSteps = 200;

  static uint64_t bit(uint32_t i) { return uint64_t{1} << i; }
  static bool in_flight(const StreamBookkeeping& book, uint32_t i) {
    return i < 64 && (book.in_flight & bit(i)) != 0;
  }

  // One round of event handling by the reading thread, which holds the event lock, then the
  // moment without it that wakes other threads' synchronous transfers.
  static int handle_events(Record& rec, timeval wait) {
    const int r = libusb_handle_events_locked(rec.libusb_ctx, &wait);
    libusb_unlock_events(rec.libusb_ctx);
    libusb_lock_events(rec.libusb_ctx);
    return r;
  }

  // The reading thread's changes of stream_state that a closing thread waits for.
  static void publish_state(Record& rec, int32_t state) {
    StreamBookkeeping& book = rec.stream_book;
    std::lock_guard<std::mutex> lock(book.state_lock);
    rec.stream_state.store(state);
    book.state_changed.notify_all();
  }

  static int abandon_start(Record& rec, int code) {
    free_buffers(rec);
    std::free(rec.float_buffer);
    rec.float_buffer = nullptr;
    publish_state(rec, kStreamIdle);
    return code;
  }

  // The stream is given up: the device is gone or can deliver no more.
  static void give_up(Record& rec) {
    rec.device_lost = 1;
    if (rec.libusb_ctx != nullptr && rec.libusb_devh != nullptr) request_cancel(rec);
  }

  static int index_of(const Record& rec, const libusb_transfer* t) {
    if (rec.transfers == nullptr) return -1;
    for (uint32_t i = 0; i < rec.stream_book.transfers_allocated; ++i) {
      if (rec.transfers[i] == t) return static_cast<int>(i);
    }
    return -1;
  }

  static void LIBUSB_CALL on_transfer(libusb_transfer* t) {
    Record& rec = *static_cast<Record*>(t->user_data);
    StreamBookkeeping& book = rec.stream_book;
    const int index = index_of(rec, t);
    if (index < 0) return;  // a transfer from an earlier ring that was left to libusb
    book.in_flight &= ~bit(static_cast<uint32_t>(index));
    if (book.draining) return;

    if (t->status == LIBUSB_TRANSFER_COMPLETED) {
      if (static_cast<uint32_t>(t->actual_length) == rec.buffer_bytes) {
        if (Policy::kDeliverWhileCanceling || rec.stream_state.load() != kStreamCanceling) {
          Policy::deliver(rec, t->buffer, static_cast<uint32_t>(t->actual_length));
        }
      } else {
        print_message("E");
      }
      if (libusb_submit_transfer(t) == 0) book.in_flight |= bit(static_cast<uint32_t>(index));
      rec.error_streak = 0;
    } else if (t->status != LIBUSB_TRANSFER_CANCELLED) {
      print_message("transfer->status = %d\n", static_cast<int>(t->status));
      if (t->status == LIBUSB_TRANSFER_ERROR) ++rec.error_streak;
      if (rec.error_streak >= static_cast<int32_t>(rec.buffer_count) ||
          t->status == LIBUSB_TRANSFER_NO_DEVICE) {
        give_up(rec);
      }
    }
    // With no transfer left in flight nothing can arrive any more.
    if (book.in_flight == 0 && rec.stream_state.load() == kStreamRunning) give_up(rec);
  }

  static int event_loop(Record& rec) {
    int result = 0;
    for (;;) {
      // A cancel (the completion flag) is taken up without waiting for more events.
      result = rec.completion_flag.load() != 0 ? 0 : handle_events(rec, kWait);
      if (result < 0) {
        print_message("libusb_handle_events_timeout_completed returned: %d\n", result);
        if (result != LIBUSB_ERROR_INTERRUPTED) break;
      } else if (rec.stream_state.load() == kStreamCanceling) {
        if (!cancellation_pass(rec, result)) break;
        continue;
      }
      if (rec.stream_state.load() == kStreamIdle) break;
    }
    return result;
  }

  // One pass over the ring; returns whether the loop goes on.
  static bool cancellation_pass(Record& rec, int& result) {
    Policy::print_canceling();
    if (rec.transfers == nullptr) return false;
    bool cancelled_any = false;
    for (uint32_t i = 0; i < rec.buffer_count; ++i) {
      libusb_transfer* t = rec.transfers[i];
      if (t == nullptr || t->status == LIBUSB_TRANSFER_CANCELLED) continue;
      Policy::print_cancel_flags(t->flags);
      const int r = libusb_cancel_transfer(t);
      result = r;
      handle_events(rec, kStep);
      if (r < 0) {
        print_message("libusb_cancel_transfer[%d] returned: %d %s\n", static_cast<int>(i), r,
                      libusb_error_name(r));
      } else {
        cancelled_any = true;
      }
    }
    if (rec.device_lost || !cancelled_any) {
      handle_events(rec, kStep);
      return false;
    }
    return true;
  }

  // Brings home every transfer still in flight, within a few event-handling steps. What
  // does not come back stays marked in flight, so free_buffers leaves it alone.
  static void drain(Record& rec) {
    StreamBookkeeping& book = rec.stream_book;
    if (book.in_flight == 0) return;
    book.draining = true;
    for (uint32_t i = 0; i < book.transfers_allocated; ++i) {
      if (in_flight(book, i)) libusb_cancel_transfer(rec.transfers[i]);
    }
    for (int step = 0; step < kDrainSteps && book.in_flight != 0; ++step) {
      const int r = handle_events(rec, kStep);
      if (r < 0 && r != LIBUSB_ERROR_INTERRUPTED) break;
    }
    book.draining = false;
  }

  static int teardown(Record& rec, int result) {
    Policy::stop_flow(rec);
    libusb_lock_events(rec.libusb_ctx);
    drain(rec);
    free_buffers(rec);
    std::free(rec.float_buffer);
    rec.float_buffer = nullptr;
    libusb_unlock_events(rec.libusb_ctx);
    Policy::flow_released(rec);
    rec.completion_flag.store(0);
    // Last touch of the record (the state lock's release): a closing thread waiting for idle
    // may free it as soon as it holds that lock.
    publish_state(rec, kStreamIdle);
    return result;
  }
};

}  // namespace norva::common
