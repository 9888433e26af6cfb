// The dB model of the two gain stages.
#include "gain_plan.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace norva::soapy {
namespace {

// The LNA's gain per level; levels 0 and 1 are both its lowest setting.
constexpr double kLnaDb[kMaxLnaLevel + 1] = {0.0, 0.0, 17.0, kMaxLnaDb};
// The distinct LNA settings, highest first, with the level that gives each.
struct LnaSetting {
  unsigned level;
  double db;
};
constexpr LnaSetting kLnaSettings[] = {{3, kMaxLnaDb}, {2, 17.0}, {0, 0.0}};

unsigned vga_steps(double db) {
  if (!(db > 0.0)) return 0;
  const double steps = std::floor(db / kVgaStepDb + 0.5);
  return steps >= kMaxVgaLevel ? kMaxVgaLevel : static_cast<unsigned>(steps);
}

}  // namespace

double lna_db(unsigned level) { return kLnaDb[std::min(level, kMaxLnaLevel)]; }

double vga_db(unsigned level) { return kVgaStepDb * std::min(level, kMaxVgaLevel); }

unsigned lna_level(double db) {
  if (!(db > 0.0)) return 0;
  // Settings are checked from the top: a gain at or above the middle between two settings
  // takes the higher one.
  for (size_t i = 0; i + 1 < std::size(kLnaSettings); ++i) {
    const double middle = (kLnaSettings[i].db + kLnaSettings[i + 1].db) / 2.0;
    if (db >= middle) return kLnaSettings[i].level;
  }
  return 0;
}

unsigned vga_level(double db) { return vga_steps(db); }

GainLevels split_overall_gain(double db) {
  if (!(db > 0.0)) return {};
  for (const LnaSetting& lna : kLnaSettings) {
    if (db >= lna.db) return {lna.level, vga_steps(db - lna.db)};
  }
  return {};
}

}  // namespace norva::soapy
