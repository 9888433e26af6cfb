// The plain form of the split: each channel mixes the whole receiver band down by its offset
// and runs its own resampler at the receiver's rate.
#include <cmath>
#include <numbers>
#include <numeric>

#include "dsp/channel.h"
#include "dsp/resampler.h"

namespace norva::dsp::reference {

namespace {
// Builds the ratio from the splitter's rate directly, with no check that the receiver rate is at
// least 2.5 times the channel's. The receiver rate is rounded to whole hertz, and client/receiver
// is reduced to lowest terms: 240000 from 2400000 gives g = 240000, so interp 1 and decim 10.
RatePlan plan_for(double receiver_rate, std::uint32_t rate) {
  RatePlan plan;
  plan.receiver_rate = receiver_rate;
  plan.client_rate = rate;
  const auto in = static_cast<std::uint64_t>(std::llround(receiver_rate));
  const std::uint64_t g = std::gcd(in, std::uint64_t{rate});
  plan.interp = rate / g;
  plan.decim = in / g;
  return plan;
}
}  // namespace

struct Channel::State {
  explicit State(const RatePlan& plan) : resampler(plan) {}
  Resampler resampler;
  std::vector<Sample> mixed;
  // Kept across extract() calls, so a new step from set_offset() carries on from the current phase
  // without a jump.
  double phase = 0;  // cycles, in [0, 1)
};

Channel::Channel(const ChannelSplitter& splitter, double offset_hz, std::uint32_t rate)
    : splitter_(splitter),
      offset_hz_(offset_hz),
      rate_(rate),
      state_(std::make_unique<State>(plan_for(splitter.receiver_rate(), rate))) {}

Channel::~Channel() = default;

bool Channel::inside_band() const {
  return std::fabs(offset_hz_) + rate_ / 2.0 <= splitter_.receiver_rate() / 2.0;
}

void Channel::set_offset(double offset_hz) { offset_hz_ = offset_hz; }

void Channel::extract(std::vector<Sample>& out) {
  const auto in = splitter_.block();
  auto& s = *state_;
  s.mixed.resize(in.size());
  // Negative, so the product turns the channel's centre down to 0 Hz: an offset of 100 kHz at 2.4
  // MS/s gives -1/24 cycle per sample.
  const double step = -offset_hz_ / splitter_.receiver_rate();
  for (std::size_t i = 0; i < in.size(); ++i) {
    const double angle = 2.0 * std::numbers::pi * s.phase;
    s.mixed[i] =
        in[i] * Sample(static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)));
    s.phase += step;
    // floor() also wraps negative values (-0.04 becomes 0.96), so the phase stays small and
    // precise over an unbounded stream.
    s.phase -= std::floor(s.phase);
  }
  s.resampler.process(s.mixed, out);
}

}  // namespace norva::dsp::reference
