/*
 * Checks a kestrel receiver's requested frequency and sample rate before streaming. A frequency
 * outside the tuning range fails with a printed line, and the rate is replaced by the nearest one
 * the receiver lists. Classic receivers pass unchanged.
 */
#include "setting_checks.h"

#include <cmath>
#include <string>
#include <vector>

#include "cli.h"

namespace norva::tools {

using norva::receivers::Kind;

int check_settings(norva::receivers::Receiver& rx, double frequency_hz, double& rate_hz) {
  // Classic receivers return before any check, and rate_hz stays as requested.
  if (rx.kind() != Kind::kKestrel) return kExitOk;
  using norva::receivers::kMaxFrequencyHz;
  using norva::receivers::kMinFrequencyHz;
  if (!norva::receivers::frequency_in_range(frequency_hz)) {
    return report_failure(
        "the receiver cannot tune to " + std::to_string(std::llround(frequency_hz)) +
        " Hz: it tunes from " + std::to_string(std::llround(kMinFrequencyHz)) + " to " +
        std::to_string(std::llround(kMaxFrequencyHz)) + " Hz; choose a frequency in its range");
  }
  std::vector<double> rates;
  const int rc = rx.sample_rates(rates);
  if (rc != 0) {
    return report_failure("the receiver cannot set the sample rate: error " + rx.error_text(rc) +
                          "; norva-info lists its rates");
  }
  // An empty list is refused here, so nearest_rate is never asked to choose from nothing.
  if (rates.empty()) {
    return report_failure("the receiver cannot set the sample rate: it lists none");
  }
  // rate_hz is written only here; every failure path leaves the request in place.
  rate_hz = norva::receivers::nearest_rate(rates, rate_hz);
  return kExitOk;
}

}  // namespace norva::tools
