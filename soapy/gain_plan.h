// The receivers' two gain stages in dB, as SoapySDR applications set and read them, and the
// stage levels the libraries take. The LNA has three settings: levels 0 and 1 are its lowest
// (0 dB), level 2 adds 17 dB and level 3 adds 33 dB; the VGA adds 2 dB per level (0..31, so
// 0..62 dB). Together they span 0..95 dB.
#pragma once

namespace norva::soapy {

inline constexpr unsigned kMaxLnaLevel = 3;
inline constexpr unsigned kMaxVgaLevel = 31;
inline constexpr double kMaxLnaDb = 33.0;
inline constexpr double kVgaStepDb = 2.0;
inline constexpr double kMaxVgaDb = kVgaStepDb * kMaxVgaLevel;
inline constexpr double kMaxGainDb = kMaxLnaDb + kMaxVgaDb;

struct GainLevels {
  unsigned lna = 0;
  unsigned vga = 0;
};

// The gain a level gives (levels above the stage's top count as the top).
double lna_db(unsigned level);
double vga_db(unsigned level);

// The level of a stage nearest to a gain in dB (halves go up; below 0 dB and not-a-number
// give level 0, above the top the top level).
unsigned lna_level(double db);
unsigned vga_level(double db);

// An overall gain as stage levels: the LNA takes the largest of its settings that fits, since
// gain ahead of the mixer sets the noise figure, and the VGA the nearest step of the rest.
GainLevels split_overall_gain(double db);

}  // namespace norva::soapy
