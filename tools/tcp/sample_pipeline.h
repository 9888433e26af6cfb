// The client's sample path on the receiver's streaming thread: resampling to the client rate,
// the optional digital AGC, conversion to 8-bit I/Q, and whole blocks into the send queue.
// Filters are designed on the thread that sets a plan; the streaming thread only swaps the
// finished one in at its next buffer, and never throws.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "dsp/digital_agc.h"
#include "tools/tcp/block_queue.h"
#include "dsp/rate_plan.h"
#include "dsp/resampler.h"

namespace norva::tcp {

class SamplePipeline {
 public:
  explicit SamplePipeline(BlockQueue& queue);
  ~SamplePipeline();

  // Any thread but the streaming one: designs the filter for `plan` here (may throw
  // std::bad_alloc), then the next buffer is resampled with it. The filter it replaces is
  // freed here too, at the next plan or when the pipeline goes.
  void set_plan(const dsp::RatePlan& plan);
  // Any thread: digital AGC on the client-rate samples on or off.
  void set_agc(bool on) { agc_.set_enabled(on); }

  // Streaming thread: one receiver buffer of `count` complex samples (interleaved floats).
  // Returns false when the buffer could not be handled (out of memory): the stream cannot go
  // on. Never throws.
  bool on_samples(const float* iq, std::uint32_t count) noexcept;

  // New drops are waiting to be reported (at most one report per interval). Any thread.
  bool drop_report_due() const { return drop_report_due_.load(std::memory_order_acquire); }
  // True once for each report due: the caller then reports the queue's drop count.
  bool take_drop_report() { return drop_report_due_.exchange(false, std::memory_order_acq_rel); }

  // Output blocks made so far (sent or dropped).
  std::uint64_t blocks_made() const { return blocks_made_; }

 private:
  void process(const float* iq, std::uint32_t count);
  void emit(std::span<const dsp::Sample> samples);
  void push_block();

  BlockQueue& queue_;
  std::mutex plan_mutex_;
  std::unique_ptr<dsp::Resampler> incoming_;  // a new filter, or the one it replaced
  bool incoming_is_new_ = false;
  norva::dsp::DigitalAgc agc_;

  // Streaming thread only.
  std::unique_ptr<dsp::Resampler> resampler_;
  std::vector<dsp::Sample> resampled_;
  std::vector<std::uint8_t> staging_;
  std::size_t staged_ = 0;
  std::atomic<std::uint64_t> blocks_made_{0};
  std::uint64_t reported_drops_ = 0;
  std::atomic<bool> drop_report_due_{false};
  std::chrono::steady_clock::time_point last_report_{};
};

}  // namespace norva::tcp
