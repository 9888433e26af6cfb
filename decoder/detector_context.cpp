/*
 * Builds the Goertzel coefficient tables for one sample rate: eight DTMF frequencies (rows, then
 * columns), a 2 Hz grid spanning the coarse range plus the fine span on each side, and the coarse
 * list, which reuses grid entries where they fall on the grid. powers either evaluates each
 * frequency directly or runs the bank over precomputed coefficients.
 */
#include "detector_context.h"

#include <cmath>

namespace dialwatch {
namespace {

constexpr double kEvenFirstHz = kCoarseFirstHz - kFineSpanHz;  // 180
constexpr double kEvenLastHz =
    kCoarseFirstHz + kCoarseStepHz * (kCoarseCount - 1) + kFineSpanHz;  // 3520

}  // namespace

RateTables::RateTables(double rate_hz) : rate_hz_(rate_hz) {
  for (std::size_t i = 0; i < 4; ++i) {
    dtmf_freqs_[i] = DTMF_ROWS_HZ[i];
    dtmf_freqs_[4 + i] = DTMF_COLS_HZ[i];
  }
  for (std::size_t i = 0; i < 8; ++i)
    dtmf_coeffs_[i] = goertzel_coefficient(dtmf_freqs_[i], rate_hz);
  // The grid holds (3520 − 180) / 2 + 1 = 1671 coefficients.
  const auto even_count = static_cast<std::size_t>((kEvenLastHz - kEvenFirstHz) / 2.0) + 1;
  even_coeffs_.resize(even_count);
  for (std::size_t i = 0; i < even_count; ++i) {
    even_coeffs_[i] = goertzel_coefficient(kEvenFirstHz + 2.0 * static_cast<double>(i), rate_hz);
  }
  for (std::size_t i = 0; i < kCoarseCount; ++i) {
    coarse_freqs_[i] = kCoarseFirstHz + kCoarseStepHz * static_cast<double>(i);
    coarse_coeffs_[i] = coeff_for(coarse_freqs_[i]);
  }
}

double RateTables::coeff_for(double freq_hz) const {
  // A frequency on the grid reuses its entry: 1000 Hz has offset 410. Any other frequency is
  // computed at the table's rate.
  if (freq_hz >= kEvenFirstHz && freq_hz <= kEvenLastHz) {
    const double offset = (freq_hz - kEvenFirstHz) / 2.0;
    if (offset == std::floor(offset)) return even_coeffs_[static_cast<std::size_t>(offset)];
  }
  return goertzel_coefficient(freq_hz, rate_hz_);
}

void DetectorContext::powers(const Block& block, std::span<const double> freqs,
                             std::span<const double> coeffs, std::span<double> out) const {
  // Reference mode uses the float samples and ignores coeffs; the bank uses the double copy.
  if (mode == PowerMode::reference) {
    for (std::size_t k = 0; k < freqs.size(); ++k) {
      out[k] = goertzel_power(block.samples, freqs[k], tables.rate_hz());
    }
    return;
  }
  goertzel_bank(block.samples_d, coeffs, out, kernel);
}

}  // namespace dialwatch
