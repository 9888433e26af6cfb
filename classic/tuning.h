// Band plan of the classic receiver.
#pragma once

#include <cstdint>

namespace norva::tuning {

// Columns of norva_rx_bands.
enum BandColumn : int {
  kBandNumber = 0,
  kMinMhz,
  kMaxMhz,
  kRfPath,
  kIfPath,
  kIfMhz,
  kMixerEnable,
  kMixMode,
  kIqOrder,
};

constexpr int kBandCount = 11;

// Whole MHz of a request, halves going up; 0 for negative or not-a-number requests.
uint32_t whole_mhz(double hz);

// Band index for a whole-MHz value, or -1 outside the plan.
int band_for_mhz(uint32_t mhz);

// board_gpo with the band's RF switch pattern (bits 3..0) and IF path (bits 4, 5, 13).
uint16_t gpo_for_band(uint16_t gpo, int band);

}  // namespace norva::tuning
