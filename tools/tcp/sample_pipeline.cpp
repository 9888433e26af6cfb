/*
 * Runs one client's share of each receiver block. It swaps in a channel handed over from another
 * thread and keeps the channel's offset following the target. It then extracts samples, or makes
 * silence when the channel is out of band, applies gain and AGC, and packs 8-bit I/Q into
 * fixed-size blocks for the queue. The channel mutex guards only that hand-off, and everything
 * after it uses state owned by the DSP thread. Drop reports are limited to one per interval and
 * are signalled through an atomic flag and the wake callback.
 */
#include "tools/tcp/sample_pipeline.h"

#include <cmath>
#include <cstdio>
#include <new>

#include "dsp/u8_samples.h"

namespace norva::tcp {

namespace {
constexpr auto kDropReportInterval = std::chrono::seconds(1);
}  // namespace

SamplePipeline::SamplePipeline(BlockQueue& queue, std::string name, std::FILE* log)
    : queue_(queue), name_(std::move(name)), log_(log), staging_(queue.block_bytes()) {}

SamplePipeline::~SamplePipeline() = default;

void SamplePipeline::set_channel(std::unique_ptr<dsp::Channel> channel) {
  {
    std::lock_guard lock(channel_mutex_);
    std::swap(incoming_, channel);
    incoming_is_new_ = true;
  }
  // `channel` now holds the one replaced earlier (or one never taken up): freed here.
}

void SamplePipeline::set_target(double receiver_hz, std::uint32_t client_hz) {
  client_hz_.store(client_hz);
  target_hz_.store(receiver_hz);
}

bool SamplePipeline::on_block(const dsp::ChannelSplitter& splitter, double center_hz) noexcept {
  // Any exception from process, such as bad_alloc from growing samples_, becomes false, so the DSP
  // thread never unwinds.
  try {
    process(splitter, center_hz);
    return true;
  } catch (...) {
    return false;
  }
}

void SamplePipeline::process(const dsp::ChannelSplitter& splitter, double center_hz) {
  {
    std::lock_guard lock(channel_mutex_);
    if (incoming_is_new_) {
      // After the swap, incoming_ holds the previous channel, which set_channel frees on its next
      // call, not here on the DSP thread.
      std::swap(channel_, incoming_);
      incoming_is_new_ = false;
      channel_started_ = false;
    }
  }
  if (!channel_) return;
  const std::uint64_t block = splitter.block().size();
  if (!channel_started_) {
    channel_started_ = true;
    // The splitter has already pushed this block, so counting starts at its first sample, and
    // silence is measured from there.
    channel_start_ = splitter.samples_pushed() - block;
    channel_made_ = 0;
  }
  const double offset = target_hz_.load() - center_hz;
  // The offset is set only when it changes, so an unchanged target costs no retune per block.
  if (offset != channel_->offset()) channel_->set_offset(offset);

  samples_.clear();
  const bool inside = channel_->inside_band();
  // A log line is written only when the state changes; silent_ starts false, so a first block
  // outside the band logs once.
  if (inside != !silent_.load()) {
    silent_.store(!inside);
    if (log_) {
      const double half = splitter.receiver_rate() / 2;
      if (inside)
        std::fprintf(log_,
                     "norva-tcp: %s: its channel at %u Hz is inside the receiver's band again\n",
                     name_.c_str(), client_hz_.load());
      else
        std::fprintf(log_,
                     "norva-tcp: %s: its channel at %u Hz lies outside the receiver's band (%.0f "
                     "to %.0f Hz): silence until the band covers it\n",
                     name_.c_str(), client_hz_.load(), center_hz - half, center_hz + half);
    }
  }
  if (inside) {
    channel_->extract(samples_);
  } else {
    // Silence at the channel's rate: as many samples as the receiver's so far make.
    const std::uint64_t pushed = splitter.samples_pushed() - channel_start_;
    // For example, 2400000 receiver samples at a channel rate of 1000000 make 1000000 due; only
    // the shortfall against channel_made_ is added, so rounding never builds up.
    const auto due = static_cast<std::uint64_t>(static_cast<double>(pushed) * channel_->rate() /
                                                splitter.receiver_rate());
    if (due > channel_made_) samples_.assign(due - channel_made_, dsp::Sample{});
  }
  channel_made_ += samples_.size();
  // Gain applies only to extracted samples, so silence stays zero; 6 dB gives a factor of about
  // 1.995.
  if (const double db = gain_db_.load(); db != 0 && inside) {
    const auto g = static_cast<float>(std::pow(10.0, db / 20));
    for (auto& s : samples_) s *= g;
  }
  agc_.process(samples_.data(), samples_.size());
  emit(samples_);
}

void SamplePipeline::emit(std::span<const dsp::Sample> samples) {
  const std::size_t block = staging_.size();
  while (!samples.empty()) {
    // Each complex sample takes two bytes; staging_ is sized to the queue's block.
    std::size_t room = (block - staged_) / 2;
    std::size_t n = std::min(room, samples.size());
    dsp::to_u8(samples.first(n), staging_.data() + staged_);
    staged_ += 2 * n;
    samples = samples.subspan(n);
    // Only a full block is pushed; a partial tail waits in staging_ for the next call.
    if (staged_ == block) push_block();
  }
}

void SamplePipeline::push_block() {
  queue_.push(std::span(staging_.data(), staged_));
  staged_ = 0;
  ++blocks_made_;
  DropCount d = queue_.dropped();
  auto now = std::chrono::steady_clock::now();
  // A report is due at most once per kDropReportInterval, and only when the queue's drop count has
  // changed since the last one.
  if (d.blocks != reported_drops_ && now - last_report_ >= kDropReportInterval) {
    drop_report_due_.store(true, std::memory_order_release);
    reported_drops_ = d.blocks;
    last_report_ = now;
    if (wake_) wake_();
  }
}

}  // namespace norva::tcp
