// The anti-alias filter and rate change from the receiver rate to the client rate, with
// a filter designed by liquid-dsp (Kaiser window): an exact rational polyphase resampler (or
// liquid-dsp's arbitrary-ratio one for rates without a small ratio).
// Unity gain in the passband.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "tools/tcp/rate_plan.h"

namespace norva_tcp {

using Sample = std::complex<float>;

class Resampler {
 public:
  explicit Resampler(const RatePlan& plan);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Filters and resamples `in` (consecutive receiver samples) and appends the client-rate
  // samples to `out`. State carries over between calls, so a stream may come in any pieces.
  void process(std::span<const Sample> in, std::vector<Sample>& out);

  const RatePlan& plan() const { return plan_; }

 private:
  struct Stages;
  RatePlan plan_;
  std::unique_ptr<Stages> stages_;
};

}  // namespace norva_tcp
