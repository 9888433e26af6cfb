#include "gain_model.h"

#include <algorithm>
#include <cmath>

namespace norva::receivers {

namespace {
// The LNA's distinct gains above its lowest setting, highest first, each with the level that
// gives it (level 1 gives the same as level 0 and is never chosen).
struct LnaStep {
  unsigned level;
  double db;
};
constexpr LnaStep kLnaSteps[] = {{3, 33.0}, {2, 17.0}, {0, 0.0}};
}  // namespace

double lna_db(unsigned level) {
  switch (std::min(level, kMaxLnaLevel)) {
    case 3: return 33.0;
    case 2: return 17.0;
    default: return 0.0;
  }
}

double vga_db(unsigned level) { return kVgaStepDb * std::min(level, kMaxVgaLevel); }

double overall_db(GainLevels levels) { return lna_db(levels.lna) + vga_db(levels.vga); }

unsigned lna_level_for_db(double db) {
  if (!(db > 0.0)) return 0;
  unsigned best = 0;
  double best_distance = db;
  for (const LnaStep& step : kLnaSteps) {
    const double distance = std::fabs(db - step.db);
    // Strictly nearer only: from highest to lowest, a tie would move to the lower gain.
    if (distance < best_distance || (distance == best_distance && step.db < lna_db(best))) {
      best = step.level;
      best_distance = distance;
    }
  }
  return best;
}

unsigned vga_level_for_db(double db) {
  if (!(db > 0.0)) return 0;
  const double steps = std::floor(db / kVgaStepDb + 0.5);
  return steps >= kMaxVgaLevel ? kMaxVgaLevel : static_cast<unsigned>(steps);
}

GainLevels split_overall_db(double db) {
  for (const LnaStep& step : kLnaSteps) {
    if (db >= step.db) return GainLevels{step.level, vga_level_for_db(db - step.db)};
  }
  return GainLevels{0, 0};  // below 0 dB, or not a number
}

}  // namespace norva::receivers
