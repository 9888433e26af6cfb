// Checks of the requested frequency and rate against the receiver at hand. The classic library
// refuses a frequency outside its band plan and takes the nearest of its rates itself; the
// kestrel library passes any value to a firmware that answers nothing, so the same rules are
// applied here before anything is sent.
#pragma once

#include "receiver.h"

#include <vector>

namespace norvarx {

// The entry of `rates` nearest to `hz`; a tie goes to the entry listed first (the classic
// library's rule).
double nearest_rate(const std::vector<double>& rates, double hz);

// For a kestrel receiver: refuses a frequency outside the tuning range and replaces the rate by
// the nearest the receiver lists; for a classic receiver nothing (its library does both).
// Returns the exit status, having printed the failure line if any.
int check_settings(norva::receivers::Receiver& rx, double frequency_hz, double& rate_hz);

}  // namespace norvarx
