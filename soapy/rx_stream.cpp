// The receive stream: reader thread, ring feeding, consumer calls.
#include "rx_stream.h"

#include <algorithm>
#include <cstring>

#include "dsp/channel.h"

namespace norva::soapy {
namespace {

RxStream::Result from_ring(SampleRing::Status s) {
  switch (s) {
    case SampleRing::Status::kData:
    case SampleRing::Status::kReceived: return RxStream::Result::kData;
    case SampleRing::Status::kOverflow: return RxStream::Result::kOverflow;
    case SampleRing::Status::kTimeout: return RxStream::Result::kTimeout;
    case SampleRing::Status::kFailed: break;
  }
  return RxStream::Result::kFailed;
}

}  // namespace

// The channel thread: takes the receiver's buffers from its own ring, runs them through the
// splitter and the channel, and writes the channel's samples into the stream's ring.
class RxStream::ChannelStage {
 public:
  ChannelStage(RxStream& stream, const ChannelChoice& choice)
      : stream_(stream),
        input_(stream.config_.ring_slots,
               stream.config_.buffer_length * element_bytes(SampleFormat::kCF32)),
        splitter_(choice.receiver_rate),
        channel_(splitter_, 0.0, choice.rate),
        thread_([this] { run(); }) {}
  ~ChannelStage() {
    input_.close();
    thread_.join();
  }
  ChannelStage(const ChannelStage&) = delete;
  ChannelStage& operator=(const ChannelStage&) = delete;

  // The library's callback: one copy into the ring (dropped and counted when it is full).
  void take(const float* iq, size_t n) {
    uint8_t* to = input_.begin_write(n * element_bytes(SampleFormat::kCF32));
    if (to == nullptr) return;
    std::memcpy(to, iq, n * element_bytes(SampleFormat::kCF32));
    input_.publish(n);
  }
  // The reader's end: `failed` when the receiver was lost.
  void finish(bool failed) { input_.finish(failed); }

 private:
  void run() {
    try {
      for (;;) {
        SampleRing::Chunk chunk;
        const SampleRing::Status st = input_.acquire(chunk, std::chrono::hours(1));
        if (st == SampleRing::Status::kTimeout) continue;
        if (st == SampleRing::Status::kOverflow) {
          stream_.ring_.mark_gap();
          continue;
        }
        if (st != SampleRing::Status::kData) break;
        splitter_.push(
            {reinterpret_cast<const dsp::Sample*>(input_.slot_data(chunk.slot)), chunk.elements});
        out_.clear();
        channel_.extract(out_);
        input_.release(chunk.slot);
        const size_t most = stream_.config_.buffer_length;
        for (size_t at = 0; at < out_.size(); at += most) {
          stream_.write_samples(reinterpret_cast<const float*>(out_.data() + at),
                                std::min(most, out_.size() - at));
        }
      }
    } catch (...) {
      // Only an allocation can fail here: the stream ends as if the receiver were lost.
      stream_.ring_.finish(true);
      return;
    }
    // The ring closed (deactivation) or the receiver was lost and all it gave is passed on.
    if (!input_.closed()) stream_.ring_.finish(true);
  }

  RxStream& stream_;
  SampleRing input_;
  dsp::ChannelSplitter splitter_;
  dsp::Channel channel_;
  std::vector<dsp::Sample> out_;
  std::thread thread_;  // last: starts once everything above is made
};

RxStream::RxStream(receivers::Receiver& rx, const StreamConfig& config, LossReport report_loss)
    : rx_(rx),
      config_(config),
      report_loss_(std::move(report_loss)),
      ring_(config.ring_slots, config.buffer_length * element_bytes(config.format)) {
  if (config_.agc != nullptr && config_.format != SampleFormat::kCF32) {
    levelled_.resize(config_.buffer_length);
  }
}

RxStream::~RxStream() { close(); }

bool RxStream::enter() {
  std::lock_guard<std::mutex> lock(use_mutex_);
  if (closing_) return false;
  ++users_;
  return true;
}

void RxStream::leave() {
  std::lock_guard<std::mutex> lock(use_mutex_);
  if (--users_ == 0) users_left_.notify_all();
}

void RxStream::close() {
  {
    std::lock_guard<std::mutex> lock(use_mutex_);
    closing_ = true;
  }
  ring_.close();
  {
    std::unique_lock<std::mutex> lock(use_mutex_);
    users_left_.wait(lock, [&] { return users_ == 0; });
  }
  std::lock_guard<std::mutex> control(control_mutex_);
  deactivate_locked();
}

void RxStream::activate() {
  std::lock_guard<std::mutex> control(control_mutex_);
  if (reader_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      if (!reader_finished_) return;  // streaming already
    }
    reader_.join();  // a read that ended on its own: start afresh
    stage_.reset();
  }
  start_locked();
}

void RxStream::set_channel(const ChannelChoice& choice) {
  std::lock_guard<std::mutex> control(control_mutex_);
  if (choice == channel_) return;
  channel_ = choice;
  if (!reader_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (reader_finished_) return;  // the next activation starts afresh
  }
  deactivate_locked();
  start_locked();
}

void RxStream::start_locked() {
  ring_.reset();
  ++run_;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    stop_requested_ = false;
    reader_finished_ = false;
  }
  if (channel_.rate != 0) stage_ = std::make_unique<ChannelStage>(*this, channel_);
  rx_.begin_stream();  // a deactivation from now on ends it, even before run() reaches it
  reader_ = std::thread([this] { run(); });
}

void RxStream::deactivate() {
  std::lock_guard<std::mutex> control(control_mutex_);
  deactivate_locked();
}

void RxStream::deactivate_locked() {
  if (!reader_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    stop_requested_ = true;
  }
  rx_.cancel();  // returns once the read has taken it or has ended
  reader_.join();
  stage_.reset();
}

void RxStream::run() {
  int rc = 0;
  try {
    rc = rx_.stream(*this, {config_.library_buffers, config_.buffer_length});
  } catch (...) {
    rc = -1;  // deliver() throws nothing; the read ended all the same
  }
  bool asked;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    asked = stop_requested_;
  }
  if (!asked && report_loss_) report_loss_(rc);
  if (stage_) {
    stage_->finish(!asked);  // the channel thread passes on what it holds, then the loss
  } else {
    ring_.finish(!asked);
  }
  std::lock_guard<std::mutex> lock(state_mutex_);
  reader_finished_ = true;
}

void RxStream::deliver(const float* iq, uint32_t samples) {
  const size_t n = std::min<size_t>(samples, config_.buffer_length);
  if (stage_) {
    stage_->take(iq, n);
    return;
  }
  write_samples(iq, n);
}

void RxStream::write_samples(const float* iq, size_t n) {
  uint8_t* to = ring_.begin_write(n * element_bytes(config_.format));
  if (to == nullptr) return;  // ring full: dropped and counted by the ring
  if (config_.format == SampleFormat::kCF32) {
    std::memcpy(to, iq, n * element_bytes(SampleFormat::kCF32));
    if (config_.agc != nullptr) config_.agc->process(reinterpret_cast<std::complex<float>*>(to), n);
  } else if (config_.agc != nullptr && config_.agc->enabled()) {
    std::memcpy(static_cast<void*>(levelled_.data()), iq, n * sizeof(std::complex<float>));
    config_.agc->process(levelled_.data(), n);
    floats_to_cs16(reinterpret_cast<const float*>(levelled_.data()), n,
                   reinterpret_cast<int16_t*>(to));
  } else {
    if (config_.agc != nullptr) config_.agc->process(nullptr, 0);  // notes the switch-off
    floats_to_cs16(iq, n, reinterpret_cast<int16_t*>(to));
  }
  ring_.publish(n);
}

void RxStream::drop_stale_chunk() {
  if (current_ && current_run_ != run_) {
    ring_.release(current_->slot);
    current_.reset();
  }
}

void RxStream::take_chunk(const SampleRing::Chunk& chunk) {
  current_ = chunk;
  current_run_ = run_;
  consumed_ = 0;
}

RxStream::Result RxStream::next_chunk(std::chrono::microseconds timeout) {
  drop_stale_chunk();
  if (current_) return Result::kData;
  SampleRing::Chunk chunk;
  const Result r = from_ring(ring_.acquire(chunk, timeout));
  if (r == Result::kData) take_chunk(chunk);
  return r;
}

RxStream::Result RxStream::read(void* out, size_t elements, std::chrono::microseconds timeout,
                                size_t& copied) {
  std::lock_guard<std::mutex> lock(consumer_mutex_);
  drop_stale_chunk();
  copied = 0;
  const size_t bytes = element_bytes(config_.format);
  if (!current_) {
    // Nothing part-read: when the ring is empty, the next buffer may come straight into
    // the caller's array.
    SampleRing::Chunk chunk;
    const SampleRing::Status s = ring_.acquire_or_receive(chunk, static_cast<uint8_t*>(out),
                                                          elements * bytes, copied, timeout);
    if (s == SampleRing::Status::kReceived) return Result::kData;
    if (s != SampleRing::Status::kData) return from_ring(s);
    take_chunk(chunk);
  }
  copied = std::min(elements, current_->elements - consumed_);
  std::memcpy(out, ring_.slot_data(current_->slot) + consumed_ * bytes, copied * bytes);
  consumed_ += copied;
  if (consumed_ == current_->elements) {
    ring_.release(current_->slot);
    current_.reset();
  }
  return Result::kData;
}

RxStream::Result RxStream::acquire(std::chrono::microseconds timeout, size_t& slot,
                                   const void*& data, size_t& elements) {
  std::lock_guard<std::mutex> lock(consumer_mutex_);
  const Result r = next_chunk(timeout);
  if (r != Result::kData) return r;
  slot = current_->slot;
  data = ring_.slot_data(slot) + consumed_ * element_bytes(config_.format);
  elements = current_->elements - consumed_;
  current_.reset();
  return Result::kData;
}

void RxStream::release(size_t slot) { ring_.release(slot); }

RxStream::Result RxStream::wait_for_drop(std::chrono::microseconds timeout) {
  if (ring_.wait_for_drop(timeout)) return Result::kOverflow;
  return ring_.closed() ? Result::kFailed : Result::kTimeout;
}

}  // namespace norva::soapy
