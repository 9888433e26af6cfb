#include "dsp/resampler.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "dsp/filter_design.h"
#include "dsp/polyphase_fir.h"

namespace norva::dsp {

Resampler::Resampler(const RatePlan& plan) : plan_(plan) {
  const double rate = plan.receiver_rate;
  const double client = plan.client_rate;
  const double pass = kPassbandFraction * client;
  const double stop = kStopbandFraction * client;
  if (plan.rational()) {
    const auto interp = static_cast<unsigned>(plan.interp);
    last_ = std::make_unique<PolyphaseFir>(interp, interp, plan.decim,
                                           polyphase_prototype(rate, interp, pass, stop));
    work_ = static_cast<double>(last_->taps_per_phase()) * client / rate;
    return;
  }
  // Down by a whole number d first, to rate / d, at least 2.5 times the client rate; what
  // folds onto the output band there (from rate / d - stop up) is stopped, the rest of the
  // band above the passband is left to the second stage.
  const std::uint64_t d = plan.first_decimation();
  double between = rate;
  if (d > 1) {
    between = rate / static_cast<double>(d);
    first_ =
        std::make_unique<PolyphaseFir>(1, 1, d, polyphase_prototype(rate, 1, pass, between - stop));
    work_ += static_cast<double>(first_->taps_per_phase()) / static_cast<double>(d);
  }
  // From rate / d to the client rate: client * d / rate in lowest terms.
  const auto in = static_cast<std::uint64_t>(std::llround(rate));
  const std::uint64_t up = std::uint64_t{plan.client_rate} * d;
  const std::uint64_t g = std::gcd(up, in);
  last_ =
      std::make_unique<PolyphaseFir>(kFractionalPhases, up / g, in / g,
                                     polyphase_prototype(between, kFractionalPhases, pass, stop));
  work_ += static_cast<double>(last_->taps_per_phase()) * client / rate;
}

Resampler::~Resampler() = default;

std::size_t Resampler::coefficients() const {
  return last_->coefficients() + (first_ ? first_->coefficients() : 0);
}

double Resampler::work_per_input() const { return work_; }

void Resampler::process(std::span<const Sample> in, std::vector<Sample>& out) {
  if (!first_) {
    last_->process(in, out);
    return;
  }
  between_.clear();
  first_->process(in, between_);
  last_->process(between_, out);
}

}  // namespace norva::dsp
