#include "tools/tcp/resampler.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

// <complex> comes first so that liquid-dsp's complex type is std::complex<float>.
#include <liquid/liquid.h>

#include "tools/tcp/polyphase_fir.h"

namespace norva_tcp {

namespace {

// Taps of a Kaiser-window low-pass design (liquid-dsp) with `cutoff` and `transition`
// normalised to the prototype's rate, its length a multiple of `multiple`.
std::vector<float> lowpass(double cutoff, double transition, unsigned multiple) {
  unsigned taps = estimate_req_filter_len(static_cast<float>(transition), kDesignStopbandDb);
  taps = std::max(taps, 2 * multiple);
  taps = (taps + multiple - 1) / multiple * multiple;
  std::vector<float> h(taps);
  liquid_firdes_kaiser(taps, static_cast<float>(cutoff), kDesignStopbandDb, 0.0f, h.data());
  return h;
}

}  // namespace

struct Resampler::Stages {
  std::unique_ptr<PolyphaseFir> rational;
  resamp_crcf arbitrary = nullptr;

  ~Stages() {
    if (arbitrary) resamp_crcf_destroy(arbitrary);
  }
};

Resampler::Resampler(const RatePlan& plan) : plan_(plan), stages_(std::make_unique<Stages>()) {
  Stages& s = *stages_;
  const double rate = plan.receiver_rate;
  const double client = plan.client_rate;
  // Cutoff midway between the pass and stop edges, transition between them.
  const double cutoff = 0.5 * (kPassbandFraction + kStopbandFraction) * client;
  const double transition = (kStopbandFraction - kPassbandFraction) * client;
  if (plan.rational()) {
    const auto interp = static_cast<unsigned>(plan.interp);
    const auto decim = static_cast<unsigned>(plan.decim);
    // Prototype at interp times the input rate, 2 * interp * m taps.
    const double proto_rate = rate * interp;
    auto h = lowpass(cutoff / proto_rate, transition / proto_rate, 2 * interp);
    s.rational = std::make_unique<PolyphaseFir>(interp, decim, h);
  } else {
    const double ratio = client / rate;
    unsigned taps =
        estimate_req_filter_len(static_cast<float>(transition / rate), kDesignStopbandDb);
    unsigned m = std::max(2u, (taps + 1) / 2);
    s.arbitrary = resamp_crcf_create(static_cast<float>(ratio), m,
                                     static_cast<float>(cutoff / rate), kDesignStopbandDb, 256);
    if (!s.arbitrary) throw std::runtime_error("resampler design failed");
  }
}

Resampler::~Resampler() = default;

void Resampler::process(std::span<const Sample> in, std::vector<Sample>& out) {
  Stages& s = *stages_;
  std::span<const Sample> src = in;
  if (s.rational) {
    s.rational->process(src, out);
    return;
  }
  std::size_t base = out.size();
  out.resize(base +
             static_cast<std::size_t>(std::ceil(static_cast<double>(src.size()) *
                                                plan_.client_rate / plan_.receiver_rate)) +
             4);
  unsigned produced = 0;
  resamp_crcf_execute_block(s.arbitrary, const_cast<Sample*>(src.data()),
                            static_cast<unsigned>(src.size()), out.data() + base, &produced);
  out.resize(base + produced);
}

}  // namespace norva_tcp
