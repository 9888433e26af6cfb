/*
 * Turns a frequency range and sample rate into hops: make_plan picks the FFT length, tiles the
 * range with rows of at most hop_bins bins and tunes each hop beside its row, and fft_bin later
 * maps a row bin to its FFT index.
 */
#include "sweep_plan.h"

#include <algorithm>
#include <cmath>

namespace norva::sweep {

namespace {
constexpr std::size_t kMinFft = 16;
constexpr std::size_t kMaxScanList = 256;
}  // namespace

std::size_t SweepPlan::fft_bin(const Hop& hop, std::size_t j) const {
  // FFTW puts the negative offsets at the top.
  const long n = static_cast<long>(fft_size);
  // Folding the sum into 0..N-1: with N = 16 and first_offset = -5, bin j = 0 gives (-5 % 16 + 16)
  // % 16 = 11.
  return static_cast<std::size_t>(((hop.first_offset + static_cast<long>(j)) % n + n) % n);
}

std::size_t SweepPlan::total_bins() const {
  std::size_t total = 0;
  for (const Hop& hop : hops) total += hop.bins;
  return total;
}

double finest_bin_hz(double rate_hz) { return rate_hz / static_cast<double>(kMaxFftSize); }

SweepPlan make_plan(double start_hz, double stop_hz, double rate_hz, double max_bin_hz,
                    double min_tune_hz) {
  SweepPlan plan;
  plan.fft_size = kMinFft;
  // The length doubles until a bin is no wider than max_bin_hz or the cap is reached: at a 20 MHz
  // rate with 100 kHz asked for, 128 gives 156 kHz bins, so 256 is kept.
  while (rate_hz / static_cast<double>(plan.fft_size) > max_bin_hz && plan.fft_size < kMaxFftSize) {
    plan.fft_size *= 2;
  }
  const double n = static_cast<double>(plan.fft_size);
  plan.bin_hz = rate_hz / n;
  plan.guard_bins =
      std::max(kMinDcGuardBins, static_cast<std::size_t>(std::ceil(kDcGuardPerRate * n)));
  // For N = 256: guard = max(2, ceil(0.128)) = 2, and a full row is 96 - 2 = 94 bins.
  plan.hop_bins = static_cast<std::size_t>(kUsableFraction / 2 * n) - plan.guard_bins;
  const auto total = static_cast<std::size_t>(std::floor((stop_hz - start_hz + 0.5) / plan.bin_hz));
  for (std::size_t done = 0; done < total;) {
    Hop hop;
    hop.low_hz = start_hz + static_cast<double>(done) * plan.bin_hz;
    hop.bins = std::min(plan.hop_bins, total - done);
    // Tuned guard_bins below the row's first bin, or above its last one at the range's foot.
    hop.first_offset = static_cast<long>(plan.guard_bins);
    double tune = hop.low_hz - static_cast<double>(plan.guard_bins) * plan.bin_hz;
    if (tune < min_tune_hz) {
      // The row's last bin then lands guard_bins below the tuned frequency: with 94 bins and a
      // guard of 2, the offsets run from -95 to -2.
      hop.first_offset = -static_cast<long>(hop.bins - 1 + plan.guard_bins);
      tune = hop.low_hz - static_cast<double>(hop.first_offset) * plan.bin_hz;
    }
    hop.tune_hz = static_cast<std::uint64_t>(std::llround(tune));
    plan.hops.push_back(hop);
    done += hop.bins;
  }
  return plan;
}

std::vector<std::size_t> scan_list_starts(std::size_t hops) {
  const std::size_t lists = (hops + kMaxScanList - 1) / kMaxScanList;
  std::vector<std::size_t> starts;
  // Integer division splits the hops evenly: 600 hops give 3 lists starting at 0, 200 and 400, and
  // 0 hops give none.
  for (std::size_t l = 0; l < lists; ++l) starts.push_back(l * hops / lists);
  return starts;
}

std::size_t settling_samples(double rate_hz) {
  return static_cast<std::size_t>(std::ceil(kSettlingSeconds * rate_hz));
}

}  // namespace norva::sweep
