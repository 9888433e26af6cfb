// Where the hops go: the FFT length for the bin width asked for, the hops spaced by the usable
// middle of the band, and the rows that tile START:STOP exactly once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace norvasweep {

// The part of the band a hop measures: the edges lie in the receiver's filter slopes (the
// automatic filter is 0.9 × the rate wide and needs room to roll off), so 12.5% of the band is
// dropped on each side.
inline constexpr double kUsableFraction = 0.75;
// The tuner's settling time after a hop, not measured.
inline constexpr double kSettlingSeconds = 100e-6;

struct Hop {
  double low_hz = 0.0;        // the row's first bin is centred here
  std::size_t bins = 0;       // the row's bins (fewer in the last hop)
  std::uint64_t tune_hz = 0;  // the receiver's frequency for this hop
};

struct SweepPlan {
  std::size_t fft_size = 0;  // N
  double bin_hz = 0.0;       // rate / N
  std::size_t hop_bins = 0;  // the usable bins of a full hop, U = 0.75 N
  std::vector<Hop> hops;
  // FFT bin (in FFTW's order) of a hop's row bin j.
  std::size_t fft_bin(std::size_t j) const;
  // The row bin on the tuned frequency (not measured).
  std::size_t dc_row_bin() const { return hop_bins / 2; }
};

// rate: the sample rate set; max_bin_hz: the widest bin wanted.
SweepPlan make_plan(double start_hz, double stop_hz, double rate_hz, double max_bin_hz);

// Consecutive hops as the firmware's scan lists: at most 256 each, at least 2, sized evenly.
// Each entry is the index of the list's first hop; the last list ends at hops.size().
std::vector<std::size_t> scan_list_starts(std::size_t hops);

// Samples skipped after a hop at `rate_hz`.
std::size_t settling_samples(double rate_hz);

}  // namespace norvasweep
