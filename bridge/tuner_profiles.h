// Tuner capabilities by rtl_tcp tuner type, gain selection and the "info" record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "rtltcp/tuner_gains.h"

namespace netrelay {

using GainList = std::span<const std::int32_t>;  // tenths of dB, ascending

struct TunerProfile {
  std::string_view name;
  double range_low_hz;
  double range_high_hz;
  GainList gains;
};

using rtltcp::E4000_GAINS;
using rtltcp::R820T_GAINS;
extern const std::array<std::uint32_t, 9> SAMPLE_RATES;

// Profile for the tuner type of a greeting; unknown types (0 included) get the "?" profile.
const TunerProfile& select_profile(std::uint32_t tuner_type);

// List position for a "gain" index: missing counts as 0, negative values and NaN become 0,
// the rest are truncated and limited to the last entry of a list of `count` (> 0) gains.
std::size_t gain_position(std::optional<double> index, std::size_t count);

// The "info" record for a freshly opened server; `address` is the "open" text as received.
std::string build_info_record(const TunerProfile& profile, GainList gains,
                              std::string_view address);

}  // namespace netrelay
