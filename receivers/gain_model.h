// The receivers' two gain stages in dB, one model for every front end.
//
// Both receivers take an LNA level 0..3 and a VGA level 0..31. The LNA levels 0 and 1 are
// its lowest setting (0 dB), level 2 adds 17 dB and level 3 33 dB; each VGA level adds 2 dB,
// so the VGA covers 0 to 62 dB and both together 0 to 95 dB above the lowest setting.
#pragma once

namespace norva::receivers {

inline constexpr unsigned kMaxLnaLevel = 3;
inline constexpr unsigned kMaxVgaLevel = 31;
inline constexpr double kVgaStepDb = 2.0;
inline constexpr double kMaxLnaDb = 33.0;
inline constexpr double kMaxVgaDb = kVgaStepDb * kMaxVgaLevel;  // 62 dB
inline constexpr double kMaxOverallDb = kMaxLnaDb + kMaxVgaDb;  // 95 dB

struct GainLevels {
  unsigned lna = 0;  // 0..3
  unsigned vga = 0;  // 0..31
  bool operator==(const GainLevels&) const = default;
};

// The gain of a level in dB (levels above the stage's range count as its highest).
double lna_db(unsigned level);
double vga_db(unsigned level);
double overall_db(GainLevels levels);

// The level whose gain lies nearest to `db` (a tie goes to the lower gain; not-a-number and
// values below the range give level 0, values above it the highest level).
unsigned lna_level_for_db(double db);
// The nearest VGA step, halves rounded up, limited to 0..31.
unsigned vga_level_for_db(double db);

// An overall gain as the two levels: as much of it as possible on the LNA (gain ahead of the
// mixer sets the noise figure), that is the highest LNA step not above `db`, and the rest on
// the VGA as vga_level_for_db rounds it. Every gain from 0 to 95 dB lands within 1 dB.
GainLevels split_overall_db(double db);

}  // namespace norva::receivers
