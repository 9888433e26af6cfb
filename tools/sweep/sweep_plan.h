// Where the hops go: the FFT length for the bin width asked for, the hops' rows that tile
// START:STOP exactly once, and each hop's tuned frequency placed beside its row, so that no
// frequency of the range is measured on or near a hop's DC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace norva::sweep {

// The part of the band a hop may measure: the edges lie in the receiver's filter slopes (the
// automatic filter is 0.9 × the rate wide and needs room to roll off), so 12.5% of the band is
// dropped on each side.
inline constexpr double kUsableFraction = 0.75;
// The tuner's settling time after a hop, not measured.
inline constexpr double kSettlingSeconds = 100e-6;
// The longest FFT and the most samples asked for per hop: one transfer stays near 1 MB
// (four bytes a sample), however fine the bins.
inline constexpr std::size_t kMaxFftSize = std::size_t{1} << 18;
inline constexpr std::uint64_t kMaxSamplesPerHop = std::uint64_t{1} << 18;
// The libraries remove DC with a running mean (a high-pass of corner about 6.4e-5 × the rate):
// a row keeps this far from its hop's tuned frequency (8 corners: under 0.1 dB lost), and at
// least two bins (the Hann window's main lobe around the DC bin).
inline constexpr double kDcGuardPerRate = 5e-4;
inline constexpr std::size_t kMinDcGuardBins = 2;

struct Hop {
  double low_hz = 0.0;        // the row's first bin is centred here
  std::size_t bins = 0;       // the row's bins (fewer in the last hop)
  std::uint64_t tune_hz = 0;  // the receiver's frequency for this hop
  long first_offset = 0;      // the row's first bin, in bins from the tuned frequency
};

struct SweepPlan {
  std::size_t fft_size = 0;    // N
  double bin_hz = 0.0;         // rate / N
  std::size_t guard_bins = 0;  // between the tuned frequency and the row
  std::size_t hop_bins = 0;    // the bins of a full row: 0.375 N less the guard
  std::vector<Hop> hops;       // empty when START:STOP is narrower than one bin
  // FFT bin (in FFTW's order) of a hop's row bin j.
  std::size_t fft_bin(const Hop& hop, std::size_t j) const;
  std::size_t total_bins() const;
};

// rate: the sample rate set; max_bin_hz: the widest bin wanted (not below finest_bin_hz);
// min_tune_hz: the foot of the receiver's tuning range. A row lies above its hop's tuned
// frequency (guard_bins away), or below it where that would tune under min_tune_hz; so every
// hop is tuned within START - guard .. STOP + guard and inside the receiver's range. The rows
// end at STOP or less than one bin before it (STOP up to half a hertz short of a bin's end
// still counts that bin): no row reaches past STOP.
SweepPlan make_plan(double start_hz, double stop_hz, double rate_hz, double max_bin_hz,
                    double min_tune_hz);

// The finest bin at `rate_hz`: the longest FFT.
double finest_bin_hz(double rate_hz);

// Consecutive hops as the firmware's scan lists: at most 256 each, at least 2, sized evenly.
// Each entry is the index of the list's first hop; the last list ends at hops.size().
std::vector<std::size_t> scan_list_starts(std::size_t hops);

// Samples skipped after a hop at `rate_hz`.
std::size_t settling_samples(double rate_hz);

}  // namespace norva::sweep
