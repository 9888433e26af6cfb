// Which of a receiver's sample rates a request gets: the nearest one listed.
#pragma once

#include <cmath>
#include <vector>

namespace norva::receivers {

// The entry of `rates` (not empty) nearest to `hz`; a tie goes to the entry listed first (the
// classic library's rule).
inline double nearest_rate(const std::vector<double>& rates, double hz) {
  double best = rates.front();
  for (double r : rates) {
    if (std::fabs(hz - r) < std::fabs(hz - best)) best = r;
  }
  return best;
}

}  // namespace norva::receivers
