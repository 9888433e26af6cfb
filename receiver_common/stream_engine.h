// The asynchronous streaming engine shared by both receiver libraries: a ring of libusb bulk
// transfers on endpoint 0x81, the completion handler, the event loop on the caller's thread,
// cancellation and teardown.
//
// The reading thread waits in libusb_handle_events_timeout_completed: 1 s with the record's
// completion flag in the loop, 10 ms without it for each step of a cancellation. A setter's
// synchronous control transfer on another thread also handles the context's events while it
// waits (libusb lets one thread at a time do so), and so may run the completion handler, and
// the host's callback, on its own thread. What the handler and the reading thread both touch
// is guarded by the engine's ring lock (stream_bookkeeping.h), held briefly: by the handler
// around its bookkeeping and around its resubmission, by the reading thread around the ring's
// submission, around each cancel and around the release of the ring. It is never held across
// libusb's event handling nor across the host's callback. libusb calls the handler holding no
// lock of its own but the event lock, and takes no event lock inside the calls made under the
// ring lock (submit, cancel, free): so the reading thread, which holds no libusb lock when it
// takes the ring lock, and a handler can never wait for each other in a circle.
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
    std::lock_guard<std::mutex> lock(book.ring_lock);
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
    std::lock_guard<std::mutex> lock(rec.stream_book.ring_lock);
    release_ring(rec);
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

    int result = 0;
    if (submit_ring(rec, result)) result = event_loop(rec);
    return teardown(rec, result);
  }

  // Stops a running read, from its own callback or from any other thread: the state and the
  // completion flag, which libusb_handle_events_timeout_completed looks at before it waits.
  // The interrupt then ends a wait already under way: libusb looks at the flag only on entry,
  // and with a stalled device no completion would end the wait before its second is over.
  static void cancel_async(Record& rec) {
    if (request_cancel(rec)) libusb_interrupt_event_handler(rec.libusb_ctx);
  }

#ifdef NORVA_EMBEDDED
  // The front end's cancel (embedded builds only): a running read is cancelled as by
  // cancel_async; a read not yet running is cancelled as soon as it runs, the request kept
  // until then, and until the front end clears it once its read has returned. The latch is
  // set before the state is looked at and the reader publishes the running state before it
  // looks at the latch, so one of the two always sees the other.
  static void latch_cancel(Record& rec) {
    rec.stream_book.cancel_latched.store(true);
    if (request_cancel(rec)) {
      rec.stream_book.cancel_latched.store(false);
      libusb_interrupt_event_handler(rec.libusb_ctx);
    }
  }
  static void clear_cancel_latch(Record& rec) { rec.stream_book.cancel_latched.store(false); }
#endif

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

  // The 1 s wait of the loop, ended early by the completion flag.
  static int wait_for_events(Record& rec) {
    timeval wait = kWait;
    return libusb_handle_events_timeout_completed(rec.libusb_ctx, &wait,
                                                  rec.completion_flag.for_libusb());
  }

  // A 10 ms step of a cancellation, with no completion flag.
  static int step_events(Record& rec) {
    timeval step = kStep;
    return libusb_handle_events_timeout_completed(rec.libusb_ctx, &step, nullptr);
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

  // Submits the ring and, when anything reached the device, switches the stream to running;
  // returns whether it did. `submit_error` receives the code of a failed submission, else 0.
  // Under the ring lock throughout: a transfer that completes on a setter's thread meanwhile
  // is handled once the ring is marked and running, as if the reading thread had handled it.
  static bool submit_ring(Record& rec, int& submit_error) {
    StreamBookkeeping& book = rec.stream_book;
    std::lock_guard<std::mutex> lock(book.ring_lock);
    book.in_flight = 0;
    book.handling = 0;
    book.cancelled = 0;
    book.draining = false;
    for (uint32_t i = 0; i < rec.buffer_count; ++i) {
      if (rec.transfers[i]->status == LIBUSB_TRANSFER_CANCELLED) book.cancelled |= bit(i);
    }
    submit_error = 0;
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
    // Nothing reached the device: there is no stream to run.
    if (book.in_flight == 0) return false;
    publish_state(rec, kStreamRunning);
    Policy::print_running();
#ifdef NORVA_EMBEDDED
    if (book.cancel_latched.exchange(false)) request_cancel(rec);
#endif
    return true;
  }

  // Frees the ring; the caller holds the ring lock.
  static void release_ring(Record& rec) {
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
    book.handling = 0;
    book.draining = false;
  }

  // The stream is given up: the device is gone or can deliver no more. Under the ring lock.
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

  // The completion handler, on whichever thread handles libusb's events. The bookkeeping is
  // done under the ring lock; the delivery (conversion and the host's callback) outside it,
  // with the transfer marked as being handled, so that the reading thread neither cancels it
  // nor releases the ring under it meanwhile.
  static void LIBUSB_CALL on_transfer(libusb_transfer* t) {
    Record& rec = *static_cast<Record*>(t->user_data);
    StreamBookkeeping& book = rec.stream_book;
    const int status = t->status;
    uint32_t index;
    bool deliver = false;
    bool short_buffer = false;
    {
      std::lock_guard<std::mutex> lock(book.ring_lock);
      const int found = index_of(rec, t);
      if (found < 0) return;  // a transfer from an earlier ring that was left to libusb
      index = static_cast<uint32_t>(found);
      book.in_flight &= ~bit(index);
      if (status == LIBUSB_TRANSFER_CANCELLED) {
        book.cancelled |= bit(index);
      } else {
        book.cancelled &= ~bit(index);
      }
      if (book.draining) return;
      if (status != LIBUSB_TRANSFER_COMPLETED) {
        if (status != LIBUSB_TRANSFER_CANCELLED) failed(rec, status);
        // With no transfer left in flight nothing can arrive any more.
        if (book.in_flight == 0 && rec.stream_state.load() == kStreamRunning) give_up(rec);
      } else {
        // Its own until resubmitted: neither cancelled nor released meanwhile.
        book.in_flight |= bit(index);
        book.handling |= bit(index);
        if (static_cast<uint32_t>(t->actual_length) == rec.buffer_bytes) {
          deliver = Policy::kDeliverWhileCanceling || rec.stream_state.load() != kStreamCanceling;
        } else {
          short_buffer = true;
        }
      }
    }
    if (status != LIBUSB_TRANSFER_COMPLETED) {
      if (status != LIBUSB_TRANSFER_CANCELLED) print_message("transfer->status = %d\n", status);
      return;
    }
    if (deliver) Policy::deliver(rec, t->buffer, static_cast<uint32_t>(t->actual_length));
    if (short_buffer) print_message("E");

    std::lock_guard<std::mutex> lock(book.ring_lock);
    book.handling &= ~bit(index);
    // The teardown's drain may have begun meanwhile: the transfer then comes home.
    if (book.draining || libusb_submit_transfer(t) != 0) book.in_flight &= ~bit(index);
    rec.error_streak = 0;
    if (book.in_flight == 0 && rec.stream_state.load() == kStreamRunning) give_up(rec);
    // Announced under the lock: once it is let go, the reading thread may release the record.
    book.handler_done.notify_all();
  }

  // A transfer that came back with a failure status leaves the rotation; too many errors in a
  // row, or a lost device, end the stream. Under the ring lock.
  static void failed(Record& rec, int status) {
    if (status == LIBUSB_TRANSFER_ERROR) ++rec.error_streak;
    if (rec.error_streak >= static_cast<int32_t>(rec.buffer_count) ||
        status == LIBUSB_TRANSFER_NO_DEVICE) {
      give_up(rec);
    }
  }

  static int event_loop(Record& rec) {
    int result = 0;
    for (;;) {
      result = wait_for_events(rec);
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

  // Cancels transfer i unless it has come back cancelled; returns whether it was asked to
  // (and its result in `result`). A completion of it being delivered on another thread is
  // let finish first, as if the reading thread had handled it before the pass.
  static bool cancel_one(Record& rec, uint32_t i, int& result) {
    StreamBookkeeping& book = rec.stream_book;
    uint8_t flags;
    {
      std::unique_lock<std::mutex> lock(book.ring_lock);
      book.handler_done.wait(lock, [&] { return (book.handling & bit(i)) == 0; });
      const libusb_transfer* t = rec.transfers[i];
      if (t == nullptr || (book.cancelled & bit(i)) != 0) return false;
      flags = t->flags;
    }
    Policy::print_cancel_flags(flags);
    std::unique_lock<std::mutex> lock(book.ring_lock);
    book.handler_done.wait(lock, [&] { return (book.handling & bit(i)) == 0; });
    result = libusb_cancel_transfer(rec.transfers[i]);
    return true;
  }

  // One pass over the ring; returns whether the loop goes on.
  static bool cancellation_pass(Record& rec, int& result) {
    Policy::print_canceling();
    if (rec.transfers == nullptr) return false;
    bool cancelled_any = false;
    for (uint32_t i = 0; i < rec.buffer_count; ++i) {
      int r = 0;
      if (!cancel_one(rec, i, r)) continue;
      result = r;
      step_events(rec);
      if (r < 0) {
        print_message("libusb_cancel_transfer[%d] returned: %d %s\n", static_cast<int>(i), r,
                      libusb_error_name(r));
      } else {
        cancelled_any = true;
      }
    }
    bool device_lost;
    {
      std::lock_guard<std::mutex> lock(rec.stream_book.ring_lock);
      device_lost = rec.device_lost != 0;
    }
    if (device_lost || !cancelled_any) {
      step_events(rec);
      return false;
    }
    return true;
  }

  static uint64_t transfers_out(Record& rec) {
    std::lock_guard<std::mutex> lock(rec.stream_book.ring_lock);
    return rec.stream_book.in_flight;
  }

  // Brings home every transfer still in flight, within a few event-handling steps. What
  // does not come back stays marked in flight, so the release leaves it alone. Completions
  // that arrive from now on only come home: nothing is delivered or submitted again.
  static void drain(Record& rec) {
    StreamBookkeeping& book = rec.stream_book;
    {
      std::lock_guard<std::mutex> lock(book.ring_lock);
      book.draining = true;
      if (book.in_flight == 0) return;
      for (uint32_t i = 0; i < book.transfers_allocated; ++i) {
        if (in_flight(book, i)) libusb_cancel_transfer(rec.transfers[i]);
      }
    }
    for (int step = 0; step < kDrainSteps && transfers_out(rec) != 0; ++step) {
      const int r = step_events(rec);
      if (r < 0 && r != LIBUSB_ERROR_INTERRUPTED) break;
    }
  }

  static int teardown(Record& rec, int result) {
    Policy::stop_flow(rec);
    drain(rec);
    {
      StreamBookkeeping& book = rec.stream_book;
      std::unique_lock<std::mutex> lock(book.ring_lock);
      // A delivery still under way on another thread uses the float array and its raw buffer.
      book.handler_done.wait(lock, [&] { return book.handling == 0; });
      release_ring(rec);
      std::free(rec.float_buffer);
      rec.float_buffer = nullptr;
    }
    Policy::flow_released(rec);
    rec.completion_flag.store(0);
    // Last touch of the record (the state lock's release): a closing thread waiting for idle
    // may free it as soon as it holds that lock.
    publish_state(rec, kStreamIdle);
    return result;
  }
};

}  // namespace norva::common
