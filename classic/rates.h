// Sample rates, filters and gains: the nearest-value rule and the filter choices.
#pragma once

#include <cstddef>
#include <cstdint>

namespace norva::rates {

// Index of the entry nearest to `value`; ties and not-a-number go to the earlier entry.
int nearest_index(const double* table, int count, double value);

struct BandwidthChoice {
  int coarse;  // index into norva_max2830_bws
  int fine;    // index into norva_max2830_adj
  double bandwidth_hz;
};
BandwidthChoice choose_bandwidth(double hz);

// Board low-pass filter index 0..2 of a revision-2 board for a filter target.
int board_lpf_index(double bw_hz);

// The board word's low-pass filter bits (6 and 7) for filter index `lpf_index`, the one place
// that knows them: a revision-2 board selects index 1 with bit 7, index 2 with bit 6 and
// index 0 with neither; other boards always have both set.
uint16_t board_lpf_bits(bool revision_2_board, int lpf_index);

}  // namespace norva::rates
