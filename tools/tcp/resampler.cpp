#include "tools/tcp/resampler.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

// <complex> comes first so that liquid-dsp's complex type is std::complex<float>.
#include <liquid/liquid.h>

namespace norva_tcp {

namespace {

// Filter semi-length m of a half-band decimator (4m + 1 taps) whose pass edge is
// `pass` (normalised to its input rate); its stop edge is 0.5 - pass by symmetry.
unsigned halfband_semilength(double pass) {
  double transition = 0.5 - 2.0 * pass;
  unsigned taps = estimate_req_filter_len(static_cast<float>(transition), kDesignStopbandDb);
  return std::max(2u, (taps + 3) / 4);
}

}  // namespace

struct Resampler::Stages {
  std::vector<resamp2_crcf> halfbands;
  std::vector<Sample> halfband_carry;  // one held input per half-band stage (odd counts)
  std::vector<bool> carry_full;
  rresamp_crcf rational = nullptr;
  unsigned decim = 1, interp = 1;
  std::vector<Sample> rational_pending;  // fewer than `decim` inputs held between calls
  resamp_crcf arbitrary = nullptr;
  std::vector<Sample> work_a, work_b;

  ~Stages() {
    for (auto h : halfbands) resamp2_crcf_destroy(h);
    if (rational) rresamp_crcf_destroy(rational);
    if (arbitrary) resamp_crcf_destroy(arbitrary);
  }
};

Resampler::Resampler(const RatePlan& plan) : plan_(plan), stages_(std::make_unique<Stages>()) {
  Stages& s = *stages_;
  double rate = plan.receiver_rate;
  const double client = plan.client_rate;
  for (unsigned i = 0; i < plan.halfband_stages; ++i) {
    double pass = kStopbandFraction * client / rate;
    resamp2_crcf h = resamp2_crcf_create(halfband_semilength(pass), 0.0f, kDesignStopbandDb);
    if (!h) throw std::runtime_error("half-band filter design failed");
    resamp2_crcf_set_scale(h, 0.5f);  // the decimator sums both branches: unity gain
    s.halfbands.push_back(h);
    rate /= 2.0;
  }
  s.halfband_carry.assign(plan.halfband_stages, Sample{});
  s.carry_full.assign(plan.halfband_stages, false);

  // Final stage: cutoff midway between the pass and stop edges, transition between them.
  const double cutoff = 0.5 * (kPassbandFraction + kStopbandFraction) * client;
  const double transition = (kStopbandFraction - kPassbandFraction) * client;
  if (plan.rational()) {
    s.interp = static_cast<unsigned>(plan.interp);
    s.decim = static_cast<unsigned>(plan.decim);
    // Prototype at interp * input rate, 2 * interp * m taps.
    const double proto_rate = rate * s.interp;
    unsigned taps = estimate_req_filter_len(static_cast<float>(transition / proto_rate),
                                            kDesignStopbandDb);
    unsigned m = std::max(1u, (taps + 2 * s.interp - 1) / (2 * s.interp));
    std::vector<float> h(2 * s.interp * m);
    liquid_firdes_kaiser(static_cast<unsigned>(h.size()), static_cast<float>(cutoff / proto_rate),
                         kDesignStopbandDb, 0.0f, h.data());
    s.rational = rresamp_crcf_create(s.interp, s.decim, m, h.data());
    if (!s.rational) throw std::runtime_error("resampler design failed");
    // Zero stuffing by interp divides the gain by interp; the taps sum to the DC gain.
    double sum = std::accumulate(h.begin(), h.end(), 0.0);
    rresamp_crcf_set_scale(s.rational, static_cast<float>(s.interp / sum));
    s.rational_pending.reserve(s.decim);
  } else {
    const double ratio = client / rate;
    unsigned taps = estimate_req_filter_len(static_cast<float>(transition / rate),
                                            kDesignStopbandDb);
    unsigned m = std::max(2u, (taps + 1) / 2);
    s.arbitrary = resamp_crcf_create(static_cast<float>(ratio), m,
                                     static_cast<float>(cutoff / rate), kDesignStopbandDb, 256);
    if (!s.arbitrary) throw std::runtime_error("resampler design failed");
  }
}

Resampler::~Resampler() = default;

void Resampler::process(std::span<const Sample> in, std::vector<Sample>& out) {
  Stages& s = *stages_;
  // Half-band stages, each from `src` into the next work buffer.
  std::span<const Sample> src = in;
  std::vector<Sample>* dst = &s.work_a;
  for (std::size_t i = 0; i < s.halfbands.size(); ++i) {
    dst->resize(src.size() / 2 + 1);
    std::size_t n_out = 0, k = 0;
    Sample pair[2];
    if (s.carry_full[i] && !src.empty()) {
      pair[0] = s.halfband_carry[i];
      pair[1] = src[0];
      resamp2_crcf_decim_execute(s.halfbands[i], pair, &(*dst)[n_out++]);
      s.carry_full[i] = false;
      k = 1;
    }
    for (; k + 1 < src.size(); k += 2) {
      pair[0] = src[k];
      pair[1] = src[k + 1];
      resamp2_crcf_decim_execute(s.halfbands[i], pair, &(*dst)[n_out++]);
    }
    if (k < src.size()) {
      s.halfband_carry[i] = src[k];
      s.carry_full[i] = true;
    }
    dst->resize(n_out);
    src = *dst;
    dst = (dst == &s.work_a) ? &s.work_b : &s.work_a;
  }

  if (s.arbitrary) {
    std::size_t base = out.size();
    out.resize(base + static_cast<std::size_t>(std::ceil(static_cast<double>(src.size()) * plan_.client_rate /
                                                         plan_.stage_input_rate())) + 4);
    unsigned produced = 0;
    resamp_crcf_execute_block(s.arbitrary, const_cast<Sample*>(src.data()),
                              static_cast<unsigned>(src.size()), out.data() + base, &produced);
    out.resize(base + produced);
    return;
  }

  // Rational stage: whole blocks of `decim` inputs give `interp` outputs each.
  std::size_t k = 0;
  if (!s.rational_pending.empty()) {
    std::size_t take = std::min<std::size_t>(s.decim - s.rational_pending.size(), src.size());
    s.rational_pending.insert(s.rational_pending.end(), src.begin(), src.begin() + take);
    k = take;
    if (s.rational_pending.size() == s.decim) {
      std::size_t base = out.size();
      out.resize(base + s.interp);
      rresamp_crcf_execute(s.rational, s.rational_pending.data(), out.data() + base);
      s.rational_pending.clear();
    }
  }
  std::size_t blocks = (src.size() - k) / s.decim;
  if (blocks) {
    std::size_t base = out.size();
    out.resize(base + blocks * s.interp);
    rresamp_crcf_execute_block(s.rational, const_cast<Sample*>(src.data() + k),
                               static_cast<unsigned>(blocks), out.data() + base);
    k += blocks * s.decim;
  }
  s.rational_pending.insert(s.rational_pending.end(), src.begin() + k, src.end());
}

}  // namespace norva_tcp
