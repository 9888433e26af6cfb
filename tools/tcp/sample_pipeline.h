// One client's sample path on the server's DSP thread: its channel of the shared receiver band
// (shifted to zero, filtered and resampled to the client's rate), its digital gain, the
// optional digital AGC, conversion to 8-bit I/Q, and whole blocks into the client's send queue.
// Channels are designed on the thread that sets a rate; the DSP thread only swaps the finished
// one in at its next receiver block, and never throws.
//
// Where the channel lies outside the receiver's band it delivers silence (mid-scale bytes) at
// its rate, with one line on the log when it goes out and one when it comes back.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dsp/channel.h"
#include "dsp/digital_agc.h"
#include "tools/tcp/block_queue.h"

namespace norva::tcp {

class SamplePipeline {
 public:
  // `name`: how the log names the client ("client 127.0.0.1:40000").
  SamplePipeline(BlockQueue& queue, std::string name = "the client", std::FILE* log = nullptr);
  ~SamplePipeline();

  // Any thread but the DSP one: the next receiver block is extracted with `channel` (may be
  // null: nothing is delivered). The channel it replaces is freed here, at the next call or
  // when the pipeline goes.
  void set_channel(std::unique_ptr<dsp::Channel> channel);
  // Any thread: where the channel's centre belongs, as a receiver frequency (Hz, what the
  // receiver's library is asked for), and the client's frequency for the log.
  void set_target(double receiver_hz, std::uint32_t client_hz);
  double target() const { return target_hz_.load(); }
  // Any thread: a gain applied to the channel's samples, dB (0: none).
  void set_digital_gain_db(double db) { gain_db_.store(db); }
  // Any thread: digital AGC on the client-rate samples on or off.
  void set_agc(bool on) { agc_.set_enabled(on); }

  // DSP thread, after the splitter's push(): the client's samples for the block pushed, with
  // the receiver tuned to `center_hz`. False when the block could not be handled (out of
  // memory). Never throws.
  bool on_block(const dsp::ChannelSplitter& splitter, double center_hz) noexcept;

  // Called on the DSP thread when a drop report falls due (set before the pipeline is in use).
  void set_drop_report_wake(std::function<void()> wake) { wake_ = std::move(wake); }
  // New drops are waiting to be reported (at most one report per interval). Any thread.
  bool drop_report_due() const { return drop_report_due_.load(std::memory_order_acquire); }
  // True once for each report due: the caller then reports the queue's drop count.
  bool take_drop_report() { return drop_report_due_.exchange(false, std::memory_order_acq_rel); }

  // Output blocks made so far (sent or dropped).
  std::uint64_t blocks_made() const { return blocks_made_; }
  // True while the channel lies outside the receiver's band (delivering silence).
  bool silent() const { return silent_.load(); }

 private:
  void process(const dsp::ChannelSplitter& splitter, double center_hz);
  void emit(std::span<const dsp::Sample> samples);
  void push_block();

  BlockQueue& queue_;
  const std::string name_;
  std::FILE* log_;
  std::mutex channel_mutex_;
  std::unique_ptr<dsp::Channel> incoming_;  // a new channel, or the one it replaced
  bool incoming_is_new_ = false;
  std::atomic<double> target_hz_{0};
  std::atomic<std::uint32_t> client_hz_{0};
  std::atomic<double> gain_db_{0};
  norva::dsp::DigitalAgc agc_;

  // DSP thread only.
  std::unique_ptr<dsp::Channel> channel_;
  std::uint64_t channel_start_ = 0;  // receiver samples pushed before the channel's first block
  std::uint64_t channel_made_ = 0;   // samples the channel has delivered
  bool channel_started_ = false;
  std::vector<dsp::Sample> samples_;
  std::vector<std::uint8_t> staging_;
  std::size_t staged_ = 0;
  std::atomic<std::uint64_t> blocks_made_{0};
  std::atomic<bool> silent_{false};
  std::uint64_t reported_drops_ = 0;
  std::atomic<bool> drop_report_due_{false};
  std::function<void()> wake_;
  std::chrono::steady_clock::time_point last_report_{};
};

}  // namespace norva::tcp
