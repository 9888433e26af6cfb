// The anti-alias filter and rate change from the receiver rate to the client rate as its
// plan says (rate_plan.h): one exact polyphase stage, or a decimation by a whole number and a
// fractional stage. Kaiser-window filters (filter_design.h); unity gain in the passband.
// Designing one costs at most a few milliseconds: it is done before the plan takes effect,
// never on the receiver's streaming thread.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "dsp/rate_plan.h"

namespace norva::dsp {

using Sample = std::complex<float>;

class PolyphaseFir;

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
  // Coefficients of all stages: what the design cost and what the filter holds.
  std::size_t coefficients() const;
  // Multiplications (complex sample by tap) per receiver sample, on average.
  double work_per_input() const;

 private:
  RatePlan plan_;
  std::unique_ptr<PolyphaseFir> first_;  // whole-number decimation, when the plan has one
  std::unique_ptr<PolyphaseFir> last_;
  std::vector<Sample> between_;
  double work_ = 0;
};

}  // namespace norva::dsp
