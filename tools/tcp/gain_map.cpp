#include "tools/tcp/gain_map.h"

#include <algorithm>

#include "rtltcp/tuner_gains.h"

namespace norva_tcp {

namespace {
// LNA level and its gain above the lowest setting, in tenths of dB, highest first.
struct LnaStep {
  unsigned level;
  std::int32_t tenths_db;
};
constexpr LnaStep kLnaSteps[] = {{3, 330}, {2, 170}, {0, 0}};
constexpr std::int32_t kVgaStepTenths = 20;
constexpr unsigned kVgaMax = 31;
}  // namespace

std::span<const std::int32_t> tuner_gains() { return rtltcp::R820T_GAINS; }

GainSetting gain_setting(std::int32_t tenths_db) {
  for (const LnaStep& step : kLnaSteps) {
    if (tenths_db >= step.tenths_db || step.level == 0) {
      std::int64_t rest = std::int64_t{tenths_db} - step.tenths_db;
      // Nearest VGA step, halves rounded up; negative rests clamp to 0.
      std::int64_t vga = rest <= 0 ? 0 : (rest + kVgaStepTenths / 2) / kVgaStepTenths;
      return GainSetting{step.level, static_cast<unsigned>(std::min<std::int64_t>(vga, kVgaMax))};
    }
  }
  return GainSetting{0, 0};
}

std::int32_t gain_at_index(std::uint32_t index) {
  auto gains = tuner_gains();
  return gains[std::min<std::size_t>(index, gains.size() - 1)];
}

GainSetting automatic_gain_setting() {
  auto gains = tuner_gains();
  return gain_setting(gains[gains.size() / 2]);
}

}  // namespace norva_tcp
