// One receive stream: the receiver layer's stream (the library's asynchronous read) on a
// thread the stream owns, feeding a bounded ring that readStream and the direct buffer calls
// drain.
//
// The library's callback makes the one copy of each buffer, already in the stream's format
// (CF32 as delivered, CS16 converted on the way): straight into the array of a readStream
// that is waiting for it, else into a ring slot (from which readStream copies later, or
// which the direct buffer calls hand out in place). Nothing is allocated per buffer. Stopping never
// hangs: the stream is begun before its thread starts, so the layer's cancel takes even before
// the library's read runs, and a read that ended on its own (the receiver was lost) needs no
// cancel at all.
//
// Closing never pulls the ring from under a caller: every consumer call runs between enter()
// and leave(), and close() first wakes the calls still waiting (they return kFailed), waits
// until all have left, and only then ends the read; the stream is destroyed after that.
//
// A channel rate (a rate the receiver does not have, made from one of its rates by the shared
// channel code of dsp/channel.h: one channel at 0 Hz, filtered and resampled to exactly that
// rate) moves the work off the library's callback: the callback then only copies each buffer
// into a second ring, of the receiver's samples, and a channel thread of the stream takes
// them from there, splits, levels and converts them and feeds the ring readStream drains. A
// buffer that ring had to drop shows as an overflow at its place in the channel's samples.
//
// Any call may come from any thread (SoapyRemote reads on one thread while another activates
// and deactivates): activation, deactivation and closing take turns on one lock; activation
// drops only the buffers no consumer took, and a consumer's part-read buffer of an earlier
// run is given back by the consumer itself at its next call; the consumer calls take turns on
// another lock, so no call resets what another holds.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "dsp/digital_agc.h"
#include "receivers/receiver.h"
#include "sample_format.h"
#include "sample_ring.h"

namespace norva::soapy {

struct StreamConfig {
  SampleFormat format = SampleFormat::kCF32;
  uint32_t library_buffers = 0;  // transfers in flight; 0: the library's default
  uint32_t buffer_length = 0;    // complex samples per library buffer, as the library uses it
  size_t ring_slots = 16;
  // Levels every buffer on its way in while switched on (the host's automatic gain); none: off.
  dsp::DigitalAgc* agc = nullptr;
};

// What the stream delivers: the receiver's samples as they come (rate 0), or one channel of
// `rate` S/s at the centre of the receiver's band of `receiver_rate`.
struct ChannelChoice {
  double receiver_rate = 0;
  uint32_t rate = 0;
  bool operator==(const ChannelChoice&) const = default;
};

class RxStream final : public receivers::SampleSink {
 public:
  // Outcomes of the consumer calls, mapped by the device to SoapySDR's codes.
  enum class Result { kData, kOverflow, kTimeout, kFailed };

  // Told the read's result when the read ended without being asked to (the receiver was lost).
  using LossReport = std::function<void(int read_result)>;

  RxStream(receivers::Receiver& rx, const StreamConfig& config, LossReport report_loss);
  ~RxStream();
  RxStream(const RxStream&) = delete;
  RxStream& operator=(const RxStream&) = delete;

  SampleFormat format() const { return config_.format; }
  size_t mtu() const { return config_.buffer_length; }
  size_t slot_count() const { return ring_.slot_count(); }
  void* slot_address(size_t slot) const { return ring_.slot_data(slot); }

  // Brackets every call below from a consumer thread; enter() is false once closing began.
  bool enter();
  void leave();
  // Wakes the consumer calls still waiting, waits until every one has left, then ends the
  // read. Only destruction may follow.
  void close();

  // Starts the reader thread (nothing while it streams; after a read that ended on its own,
  // a new one).
  void activate();
  // Ends the read and joins the thread; returns at once when nothing runs.
  void deactivate();
  // Delivers `choice` from the next activation on; while streaming, a change restarts the
  // stream at once (the buffers no consumer took are dropped, as at an activation).
  void set_channel(const ChannelChoice& choice);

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
  class ChannelStage;
  void run();
  void start_locked();
  void deactivate_locked();
  // Writes `n` CF32 samples into the ring in the stream's format (the AGC applied first).
  void write_samples(const float* iq, size_t n);
  // Consumer side (consumer_mutex_ held): drops a part-read buffer of an earlier run.
  void drop_stale_chunk();
  void take_chunk(const SampleRing::Chunk& chunk);
  Result next_chunk(std::chrono::microseconds timeout);

  receivers::Receiver& rx_;
  const StreamConfig config_;
  const LossReport report_loss_;
  SampleRing ring_;

  std::mutex use_mutex_;
  std::condition_variable users_left_;
  unsigned users_ = 0;
  bool closing_ = false;

  std::mutex control_mutex_;  // activate, deactivate and close take turns
  ChannelChoice channel_;     // under control_mutex_
  // The channel thread and its ring, while a channel is streamed: made before the reader
  // thread starts, ended after it was joined (the reader reads the pointer only meanwhile).
  std::unique_ptr<ChannelStage> stage_;
  std::thread reader_;
  std::mutex state_mutex_;
  bool stop_requested_ = false;
  bool reader_finished_ = false;

  // Streaming thread: a CS16 stream's buffer between the AGC and the conversion.
  std::vector<std::complex<float>> levelled_;

  // Runs of the reader so far: a part-read buffer of an earlier run is dropped.
  std::atomic<uint64_t> run_{0};

  // Consumer side, under consumer_mutex_: the buffer readStream is part-way through.
  std::mutex consumer_mutex_;
  std::optional<SampleRing::Chunk> current_;
  uint64_t current_run_ = 0;
  size_t consumed_ = 0;
};

// One consumer call on a stream: entered when made (check entered()), left when destroyed.
class StreamUse {
 public:
  explicit StreamUse(RxStream& stream) : stream_(stream.enter() ? &stream : nullptr) {}
  ~StreamUse() {
    if (stream_ != nullptr) stream_->leave();
  }
  StreamUse(const StreamUse&) = delete;
  StreamUse& operator=(const StreamUse&) = delete;

  bool entered() const { return stream_ != nullptr; }
  RxStream* operator->() const { return stream_; }

 private:
  RxStream* const stream_;
};

}  // namespace norva::soapy
