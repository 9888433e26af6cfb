// The receivers' setting rules (the layer's setting_rules.h) as the command-line tools report
// them: the requested frequency and rate checked against the receiver at hand before
// streaming.
#pragma once

#include "receiver.h"

namespace norva::tools {

// For a kestrel receiver: refuses a frequency outside the tuning range and replaces the rate by
// the nearest the receiver lists; for a classic receiver nothing (its library does both).
// Returns the exit status, having printed the failure line if any.
int check_settings(norva::receivers::Receiver& rx, double frequency_hz, double& rate_hz);

}  // namespace norva::tools
