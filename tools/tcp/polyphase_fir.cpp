#include "tools/tcp/polyphase_fir.h"

#include "tools/tcp/kernel_clones.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace norva_tcp {

namespace {

using v8sf = float __attribute__((vector_size(32)));

// Sum of taps[k] * samples[k] over 2 * n floats (n complex samples, each tap doubled): the
// real part from the even floats, the imaginary part from the odd ones.
[[gnu::always_inline]] inline std::complex<float> dot(const float* taps, const float* samples,
                                                      std::size_t n) {
  v8sf acc0{}, acc1{};
  std::size_t k = 0;
  const std::size_t floats = 2 * n;
  for (; k + 16 <= floats; k += 16) {
    v8sf t0, s0, t1, s1;
    __builtin_memcpy(&t0, taps + k, sizeof t0);
    __builtin_memcpy(&s0, samples + k, sizeof s0);
    __builtin_memcpy(&t1, taps + k + 8, sizeof t1);
    __builtin_memcpy(&s1, samples + k + 8, sizeof s1);
    acc0 += t0 * s0;
    acc1 += t1 * s1;
  }
  acc0 += acc1;
  float re = acc0[0] + acc0[2] + acc0[4] + acc0[6];
  float im = acc0[1] + acc0[3] + acc0[5] + acc0[7];
  for (; k < floats; k += 2) {
    re += taps[k] * samples[k];
    im += taps[k + 1] * samples[k + 1];
  }
  return {re, im};
}

// Where the next output stands: the index of its window's newest sample and its phase.
struct Position {
  std::size_t next_input;
  unsigned phase;
};

// Every output whose window ends before `count` samples, written to `out` (room for all of
// them); the dot products inlined, so the whole loop is built per instruction set. Returns
// how many were written.
NORVA_TCP_KERNEL_CLONES std::size_t run(const std::vector<std::vector<float>>& phases,
                                        unsigned interp, unsigned decim, std::size_t taps,
                                        const std::complex<float>* samples, std::size_t count,
                                        Position& at, std::complex<float>* out) {
  const unsigned whole = decim / interp, rest = decim % interp;
  std::complex<float>* const first = out;
  std::size_t next = at.next_input;
  unsigned phase = at.phase;
  while (next < count) {
    const float* window = reinterpret_cast<const float*>(samples + (next + 1 - taps));
    *out++ = dot(phases[phase].data(), window, taps);
    next += whole;
    phase += rest;
    if (phase >= interp) {
      phase -= interp;
      ++next;
    }
  }
  at = {next, phase};
  return static_cast<std::size_t>(out - first);
}

}  // namespace

namespace {
// Taps per phase are padded with zeros (at the oldest end) to whole vector steps.
constexpr unsigned kTapStep = 8;
}  // namespace

PolyphaseFir::PolyphaseFir(unsigned interp, unsigned decim, std::span<const float> prototype)
    : interp_(interp),
      decim_(decim),
      taps_per_phase_((static_cast<unsigned>(prototype.size() / interp) + kTapStep - 1) / kTapStep *
                      kTapStep) {
  const unsigned used = static_cast<unsigned>(prototype.size() / interp);
  const double sum = std::accumulate(prototype.begin(), prototype.end(), 0.0);
  const double scale = interp / sum;
  phases_.resize(interp);
  for (unsigned p = 0; p < interp; ++p) {
    std::vector<float>& g = phases_[p];
    g.assign(2 * taps_per_phase_, 0.0f);
    // Output at upsampled time t = interp * i + p: sum over j of h[p + interp * j] * x[i - j].
    // Stored for the window x[i - K + 1 .. i], oldest first.
    for (unsigned j = 0; j < used; ++j) {
      const float tap = static_cast<float>(prototype[p + interp * j] * scale);
      const unsigned at = taps_per_phase_ - 1 - j;
      g[2 * at] = tap;
      g[2 * at + 1] = tap;
    }
  }
  // The stream starts after silence: the first windows reach back into zeros.
  history_.assign(taps_per_phase_ - 1, std::complex<float>{});
  next_input_ = taps_per_phase_ - 1;
}

void PolyphaseFir::process(std::span<const std::complex<float>> in,
                           std::vector<std::complex<float>>& out) {
  const std::size_t kept = history_.size();
  history_.resize(kept + in.size());
  if (!in.empty()) std::memcpy(history_.data() + kept, in.data(), in.size() * sizeof in[0]);
  const std::size_t K = taps_per_phase_;
  // Outputs this call can make: one per `decim` upsampled steps up to the end of the input.
  const std::size_t base = out.size();
  const std::size_t most =
      history_.size() > next_input_
          ? ((history_.size() - next_input_) * interp_ + interp_ - 1) / decim_ + 1
          : 0;
  out.resize(base + most);
  Position at{next_input_, phase_};
  const std::size_t made =
      run(phases_, interp_, decim_, K, history_.data(), history_.size(), at, out.data() + base);
  out.resize(base + made);
  next_input_ = at.next_input;
  phase_ = at.phase;
  // Keep the K - 1 samples the next windows still reach.
  // (When decimation skips past the end, the rest is skipped as it arrives.)
  const std::size_t drop = std::min(next_input_ + 1 - K, history_.size());
  history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(drop));
  next_input_ -= drop;
}

}  // namespace norva_tcp
