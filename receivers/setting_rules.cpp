/*
 * Frequency correction divides the request by 1 + ppm·1e-6, the range check applies to the
 * corrected value, and rate choice picks the closest listed entry.
 */
#include "setting_rules.h"

#include <cmath>

namespace norva::receivers {

bool frequency_in_range(double hz) { return hz >= kMinFrequencyHz && hz <= kMaxFrequencyHz; }

std::optional<double> corrected_frequency(double hz, double ppm) {
  const double scale = 1.0 + ppm * 1e-6;
  // A NaN ppm makes the scale NaN, which fails this test too.
  if (!(scale > 0)) return std::nullopt;
  // For example, 100 MHz at 10 ppm gives 100e6 / 1.00001, about 99.999 MHz.
  const double corrected = hz / scale;
  if (!std::isfinite(corrected) || !(corrected > 0)) return std::nullopt;
  return corrected;
}

bool correction_possible(double ppm) { return std::isfinite(ppm) && 1.0 + ppm * 1e-6 > 0; }

std::optional<double> frequency_to_tune(double hz, double ppm) {
  const std::optional<double> corrected = corrected_frequency(hz, ppm);
  if (!corrected || !frequency_in_range(*corrected)) return std::nullopt;
  return corrected;
}

double nearest_rate(const std::vector<double>& rates, double hz) {
  double best = rates.front();
  for (double r : rates) {
    // The strict comparison keeps the earlier entry on a tie.
    if (std::fabs(hz - r) < std::fabs(hz - best)) best = r;
  }
  return best;
}

}  // namespace norva::receivers
