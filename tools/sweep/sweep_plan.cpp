#include "sweep_plan.h"

#include <cmath>

namespace norvasweep {

namespace {
constexpr std::size_t kMinFft = 16;
constexpr std::size_t kMaxScanList = 256;
}  // namespace

std::size_t SweepPlan::fft_bin(std::size_t j) const {
  // Row bin j lies (j − U/2) bins from the tuned frequency; FFTW puts negative ones at the top.
  const long offset = static_cast<long>(j) - static_cast<long>(hop_bins / 2);
  return static_cast<std::size_t>((offset + static_cast<long>(fft_size)) %
                                  static_cast<long>(fft_size));
}

SweepPlan make_plan(double start_hz, double stop_hz, double rate_hz, double max_bin_hz) {
  SweepPlan plan;
  plan.fft_size = kMinFft;
  while (rate_hz / static_cast<double>(plan.fft_size) > max_bin_hz) plan.fft_size *= 2;
  plan.bin_hz = rate_hz / static_cast<double>(plan.fft_size);
  plan.hop_bins = static_cast<std::size_t>(kUsableFraction * static_cast<double>(plan.fft_size));
  const double hop_hz = static_cast<double>(plan.hop_bins) * plan.bin_hz;
  const double total_bins = std::ceil((stop_hz - start_hz) / plan.bin_hz - 1e-9);
  const auto bins_left_total = static_cast<std::size_t>(total_bins);
  for (std::size_t done = 0, k = 0; done < bins_left_total; ++k) {
    Hop hop;
    hop.low_hz = start_hz + static_cast<double>(k) * hop_hz;
    hop.bins = std::min(plan.hop_bins, bins_left_total - done);
    hop.tune_hz = static_cast<std::uint64_t>(
        std::llround(hop.low_hz + static_cast<double>(plan.hop_bins / 2) * plan.bin_hz));
    plan.hops.push_back(hop);
    done += hop.bins;
  }
  return plan;
}

std::vector<std::size_t> scan_list_starts(std::size_t hops) {
  const std::size_t lists = (hops + kMaxScanList - 1) / kMaxScanList;
  std::vector<std::size_t> starts;
  for (std::size_t l = 0; l < lists; ++l) starts.push_back(l * hops / lists);
  return starts;
}

std::size_t settling_samples(double rate_hz) {
  return static_cast<std::size_t>(std::ceil(kSettlingSeconds * rate_hz));
}

}  // namespace norvasweep
