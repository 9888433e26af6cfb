// One receive stream: the library's asynchronous read on a thread the stream owns, feeding a
// bounded ring that readStream and the direct buffer calls drain.
//
// The library's callback makes the one copy of each buffer, already in the stream's format
// (CF32 as delivered, CS16 converted on the way): straight into the array of a readStream
// that is waiting for it, else into a ring slot (from which readStream copies later, or
// which the direct buffer calls hand out in place). Nothing is allocated per buffer. Stopping never
// hangs: the library ignores a cancel while its read is still starting, so deactivation repeats the
// cancel until the read has ended, and a read that ended on its own (the receiver was lost) needs
// no cancel at all.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "receiver.h"
#include "sample_format.h"
#include "sample_ring.h"

namespace norva::soapy {

struct StreamConfig {
  SampleFormat format = SampleFormat::kCF32;
  uint32_t library_buffers = 0;  // transfers in flight; 0: the library's default
  uint32_t buffer_length = 0;    // complex samples per library buffer, as the library uses it
  size_t ring_slots = 16;
};

class RxStream final : public SampleSink {
 public:
  // Outcomes of the consumer calls, mapped by the device to SoapySDR's codes.
  enum class Result { kData, kOverflow, kTimeout, kFailed };

  RxStream(Receiver& rx, const StreamConfig& config);
  ~RxStream();
  RxStream(const RxStream&) = delete;
  RxStream& operator=(const RxStream&) = delete;

  SampleFormat format() const { return config_.format; }
  size_t mtu() const { return config_.buffer_length; }
  size_t slot_count() const { return ring_.slot_count(); }
  void* slot_address(size_t slot) const { return ring_.slot_data(slot); }

  // Starts the reader thread (nothing while it streams; after a read that ended on its own,
  // a new one).
  void activate();
  // Ends the read and joins the thread; returns at once when nothing runs.
  void deactivate();

  // Copies up to `elements` samples of the next buffer into `out`; `copied` tells how many.
  Result read(void* out, size_t elements, std::chrono::microseconds timeout, size_t& copied);
  // Hands out the next buffer in place.
  Result acquire(std::chrono::microseconds timeout, size_t& slot, const void*& data,
                 size_t& elements);
  void release(size_t slot);
  // Waits for a buffer drop not yet reported here.
  Result wait_for_drop(std::chrono::microseconds timeout);

  void deliver(const float* iq, uint32_t samples) override;

 private:
  void run();
  Result next_chunk(std::chrono::microseconds timeout);

  Receiver& rx_;
  const StreamConfig config_;
  SampleRing ring_;

  std::thread reader_;
  std::mutex state_mutex_;
  std::condition_variable reader_done_;
  bool stop_requested_ = false;
  bool reader_finished_ = false;

  // Consumer side: the buffer readStream is part-way through.
  std::optional<SampleRing::Chunk> current_;
  size_t consumed_ = 0;
};

}  // namespace norva::soapy
