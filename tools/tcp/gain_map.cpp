#include "tools/tcp/gain_map.h"

#include <algorithm>

#include "rtltcp/tuner_gains.h"

namespace norva::tcp {

std::span<const std::int32_t> tuner_gains() { return rtltcp::R820T_GAINS; }

GainSetting gain_setting(std::int32_t tenths_db) {
  // Whole tenths divided by ten: the LNA steps and every halfway point of a VGA step are
  // whole decibels, exact in a double, so no rounding moves a gain across one.
  return norva::receivers::split_overall_db(tenths_db / 10.0);
}

std::int32_t gain_at_index(std::uint32_t index) {
  auto gains = tuner_gains();
  return gains[std::min<std::size_t>(index, gains.size() - 1)];
}

GainSetting automatic_gain_setting() {
  auto gains = tuner_gains();
  return gain_setting(gains[gains.size() / 2]);
}

}  // namespace norva::tcp
