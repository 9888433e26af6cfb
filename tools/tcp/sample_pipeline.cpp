#include "tools/tcp/sample_pipeline.h"

#include <new>

#include <liquid/liquid.h>

#include "tools/tcp/u8_samples.h"

namespace norva::tcp {

namespace {
// Output level the digital AGC aims at (RMS of the complex samples): -12 dBFS leaves room
// for peaks before the 8-bit range clips.
constexpr float kAgcLevel = 0.25f;
constexpr float kAgcBandwidth = 1e-3f;
constexpr auto kDropReportInterval = std::chrono::seconds(1);
}  // namespace

struct SamplePipeline::Agc {
  agc_crcf q = agc_crcf_create();
  Agc() {
    if (!q) throw std::bad_alloc();
    agc_crcf_set_bandwidth(q, kAgcBandwidth);
    agc_crcf_set_scale(q, kAgcLevel);
  }
  ~Agc() { agc_crcf_destroy(q); }
};

SamplePipeline::SamplePipeline(BlockQueue& queue)
    : queue_(queue), staging_(queue.block_bytes()), agc_(std::make_unique<Agc>()) {}

SamplePipeline::~SamplePipeline() = default;

void SamplePipeline::set_plan(const RatePlan& plan) {
  auto designed = std::make_unique<Resampler>(plan);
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
  resampler_->process(std::span(reinterpret_cast<const Sample*>(iq), count), resampled_);
  const bool agc = agc_requested_;
  if (agc && !agc_on_) agc_crcf_reset(agc_->q);  // each time on starts from fresh
  agc_on_ = agc;
  if (agc)
    agc_crcf_execute_block(agc_->q, resampled_.data(), static_cast<unsigned>(resampled_.size()),
                           resampled_.data());
  emit(resampled_);
}

void SamplePipeline::emit(std::span<const Sample> samples) {
  const std::size_t block = staging_.size();
  while (!samples.empty()) {
    std::size_t room = (block - staged_) / 2;
    std::size_t n = std::min(room, samples.size());
    to_u8(samples.first(n), staging_.data() + staged_);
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
