// Gain levels of the two stages.
#include "gain_plan.h"

#include <algorithm>
#include <cmath>

#include "receiver.h"

namespace norva::soapy {

unsigned stage_level(double value, unsigned max) {
  if (!(value > 0.0)) return 0;
  const double rounded = std::nearbyint(value);
  return rounded >= static_cast<double>(max) ? max : static_cast<unsigned>(rounded);
}

GainLevels split_overall_gain(double gain) {
  const unsigned total = stage_level(gain, kMaxLnaLevel + kMaxVgaLevel);
  GainLevels levels;
  levels.lna = std::min(total, kMaxLnaLevel);
  levels.vga = total - levels.lna;
  return levels;
}

}  // namespace norva::soapy
