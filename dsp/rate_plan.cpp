#include "dsp/rate_plan.h"

#include <cmath>
#include <numeric>

#include "dsp/filter_design.h"

namespace norva::dsp {

bool client_rate_accepted(std::uint32_t rate) {
  return rate >= kMinClientRate && rate <= kMaxClientRate;
}

namespace {
bool fast_enough(double rate, std::uint32_t client_rate) {
  return 2.0 * rate >= 5.0 * static_cast<double>(client_rate);
}
}  // namespace

bool RatePlan::rational() const {
  // The exact stage's prototype runs at interp times the receiver rate.
  const double transition = (kStopbandFraction - kPassbandFraction) * client_rate /
                            (receiver_rate * static_cast<double>(interp));
  const double taps = static_cast<double>(kaiser_length(transition, kDesignStopbandDb));
  return taps <= static_cast<double>(kMaxDesignTaps);
}

std::uint64_t RatePlan::first_decimation() const {
  const double d = std::floor(2.0 * receiver_rate / (5.0 * client_rate));
  return d >= 1.0 ? static_cast<std::uint64_t>(d) : 1;
}

std::optional<RatePlan> plan_rates(std::uint32_t client_rate, std::span<const double> offered) {
  std::optional<double> best;
  for (double r : offered) {
    if (!(r > 0) || r > 1e12 || !fast_enough(r, client_rate)) continue;
    if (!best || r < *best) best = r;
  }
  if (!best) return std::nullopt;

  RatePlan plan;
  plan.receiver_rate = *best;
  plan.client_rate = client_rate;
  // A receiver rate with a fraction of a hertz is taken as the nearest whole one for the
  // ratio (an error below a part per million).
  const auto in = static_cast<std::uint64_t>(std::llround(*best));
  const std::uint64_t g = std::gcd(in, std::uint64_t{client_rate});
  plan.interp = client_rate / g;
  plan.decim = in / g;
  return plan;
}

}  // namespace norva::dsp
