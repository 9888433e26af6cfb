/*
 * Picks the slowest offered receiver rate that is fast enough for the client rate, then reduces
 * the ratio client/receiver to lowest terms for the resampler.
 */
#include "tools/tcp/rate_plan.h"

#include <cmath>
#include <numeric>

namespace norva_tcp {

bool client_rate_accepted(std::uint32_t rate) {
  return rate >= kMinClientRate && rate <= kMaxClientRate;
}

namespace {
bool fast_enough(double rate, std::uint32_t client_rate) {
  // This is rate >= 2.5 * client_rate without a division: a client rate of 1000000 needs at least
  // 2500000.
  return 2.0 * rate >= 5.0 * static_cast<double>(client_rate);
}
}  // namespace

std::optional<RatePlan> plan_rates(std::uint32_t client_rate, std::span<const double> offered) {
  std::optional<double> best;
  for (double r : offered) {
    // The negated test also rejects NaN, zero and negative rates.
    if (!(r > 0) || !fast_enough(r, client_rate)) continue;
    if (!best || r < *best) best = r;
  }
  if (!best) return std::nullopt;

  RatePlan plan;
  plan.receiver_rate = *best;
  plan.client_rate = client_rate;
  const double rate = *best;
  // Whole rates that fit in 64 bits are reduced by their gcd, so 2400000 for a 1000000 client
  // gives interp 5 and decim 12.
  if (std::floor(rate) == rate && rate < 1.8e19) {
    auto in = static_cast<std::uint64_t>(rate);
    std::uint64_t g = std::gcd(in, std::uint64_t{client_rate});
    plan.interp = client_rate / g;
    plan.decim = in / g;
  } else {
    plan.interp = kMaxRationalInterp + 1;  // arbitrary ratio
    plan.decim = 1;
  }
  return plan;
}

}  // namespace norva_tcp
