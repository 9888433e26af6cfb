#include "tools/tcp/rate_plan.h"

#include <cmath>
#include <numeric>

namespace norva_tcp {

double RatePlan::stage_input_rate() const {
  return receiver_rate / static_cast<double>(1u << halfband_stages);
}

bool client_rate_accepted(std::uint32_t rate) {
  return rate >= kMinClientRate && rate <= kMaxClientRate;
}

namespace {
// A half-band decimation from `rate` keeps [0, stop * client] clean when its pass edge,
// stop * client, leaves a transition of at least a tenth of `rate`: 2 * rate >= 5 * client
// for stop = 0.5.
bool halfband_fits(double rate, std::uint32_t client_rate) {
  return 2.0 * rate >= 5.0 * static_cast<double>(client_rate);
}
}  // namespace

std::optional<RatePlan> plan_rates(std::uint32_t client_rate, std::span<const double> offered) {
  std::optional<double> best;
  for (double r : offered) {
    if (!(r > 0) || !halfband_fits(r, client_rate)) continue;
    if (!best || r < *best) best = r;
  }
  if (!best) return std::nullopt;

  RatePlan plan;
  plan.receiver_rate = *best;
  plan.client_rate = client_rate;
  double rate = *best;
  // Halve while the half-band filter fits and the halved rate is still a whole number of Hz.
  while (halfband_fits(rate, client_rate) && std::fmod(rate, 2.0) == 0.0) {
    rate /= 2.0;
    ++plan.halfband_stages;
  }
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
