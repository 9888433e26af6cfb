#include "tools/tcp/sample_pipeline.h"

#include <cstdio>
#include <new>

#include "dsp/u8_samples.h"

namespace norva::tcp {

namespace {
constexpr auto kDropReportInterval = std::chrono::seconds(1);
}  // namespace

SamplePipeline::SamplePipeline(BlockQueue& queue) : queue_(queue), staging_(queue.block_bytes()) {}

SamplePipeline::~SamplePipeline() = default;

void SamplePipeline::set_plan(const dsp::RatePlan& plan) {
  auto designed = std::make_unique<dsp::Resampler>(plan);
  {
    std::lock_guard lock(plan_mutex_);
    std::swap(incoming_, designed);
    incoming_is_new_ = true;
  }
  // `designed` now holds the filter replaced earlier (or a plan never taken up): freed here.
}

bool SamplePipeline::on_samples(const float* iq, std::uint32_t count) noexcept {
  try {
    process(iq, count);
    return true;
  } catch (...) {
    return false;
  }
}

void SamplePipeline::process(const float* iq, std::uint32_t count) {
  {
    std::lock_guard lock(plan_mutex_);
    if (incoming_is_new_) {
      std::swap(resampler_, incoming_);
      incoming_is_new_ = false;
    }
  }
  if (!resampler_) return;
  resampled_.clear();
  resampler_->process(std::span(reinterpret_cast<const dsp::Sample*>(iq), count), resampled_);
  agc_.process(resampled_.data(), resampled_.size());
  emit(resampled_);
}

void SamplePipeline::emit(std::span<const dsp::Sample> samples) {
  const std::size_t block = staging_.size();
  while (!samples.empty()) {
    std::size_t room = (block - staged_) / 2;
    std::size_t n = std::min(room, samples.size());
    dsp::to_u8(samples.first(n), staging_.data() + staged_);
    staged_ += 2 * n;
    samples = samples.subspan(n);
    if (staged_ == block) push_block();
  }
}

void SamplePipeline::push_block() {
  queue_.push(std::span(staging_.data(), staged_));
  staged_ = 0;
  ++blocks_made_;
  DropCount d = queue_.dropped();
  auto now = std::chrono::steady_clock::now();
  if (d.blocks != reported_drops_ && now - last_report_ >= kDropReportInterval) {
    drop_report_due_.store(true, std::memory_order_release);
    reported_drops_ = d.blocks;
    last_report_ = now;
  }
}

}  // namespace norva::tcp
