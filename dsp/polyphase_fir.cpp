#include "dsp/polyphase_fir.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace norva::dsp {

namespace {
// Taps per phase are padded with zeros (at the oldest end) to whole vector steps.
constexpr std::size_t kTapStep = 8;
}  // namespace

PolyphaseFir::PolyphaseFir(unsigned phases, std::uint64_t interp, std::uint64_t decim,
                           std::span<const float> prototype, FilterKernel kernel)
    : phase_count_(phases),
      interp_(interp),
      decim_(decim),
      taps_per_phase_((prototype.size() / phases + kTapStep - 1) / kTapStep * kTapStep),
      kernel_(kernel) {
  const std::size_t used = prototype.size() / phases;
  const double sum = std::accumulate(prototype.begin(), prototype.end(), 0.0);
  const double scale = phases / sum;
  phases_.resize(phases);
  for (unsigned p = 0; p < phases; ++p) {
    std::vector<float>& g = phases_[p];
    g.assign(2 * taps_per_phase_, 0.0f);
    // Output at prototype time t = phases * i + p: sum over j of h[p + phases * j] * x[i - j].
    // Stored for the window x[i - K + 1 .. i], oldest first.
    for (std::size_t j = 0; j < used; ++j) {
      const float tap = static_cast<float>(prototype[p + phases * j] * scale);
      const std::size_t at = taps_per_phase_ - 1 - j;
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
  const std::size_t count = history_.size();
  // Outputs this call can make: one per decim/interp input samples up to the end of the input.
  const std::size_t base = out.size();
  const std::size_t most =
      count > next_input_
          ? static_cast<std::size_t>(((count - next_input_) * interp_ + interp_ - 1) / decim_ + 2)
          : 0;
  out.resize(base + most);
  PolyphaseRun run{phases_.data(),  phase_count_, K,           interp_,   decim_,
                   history_.data(), count,        next_input_, fraction_, out.data() + base};
  out.resize(base + kernel_(run));
  next_input_ = run.next;
  fraction_ = run.fraction;
  // Keep the K - 1 samples the next windows still reach (when decimation skips past the end,
  // the rest is skipped as it arrives).
  const std::size_t drop = std::min(next_input_ + 1 - K, history_.size());
  history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(drop));
  next_input_ -= drop;
}

}  // namespace norva::dsp
