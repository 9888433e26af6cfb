// Sample rates, filters and gains: the nearest-value rule and the filter choices.
#pragma once

#include <cstddef>
#include <cstdint>

namespace norva::rates {

// Index of the entry nearest to `value`; ties and not-a-number go to the earlier entry.
int nearest_index(const double *table, int count, double value);

struct BandwidthChoice {
    int coarse;  // index into norva_max2830_bws
    int fine;    // index into norva_max2830_adj
    double bandwidth_hz;
};
BandwidthChoice choose_bandwidth(double hz);

// Board low-pass filter index 0..2 of a revision-2 board for a filter target.
int board_lpf_index(double bw_hz);

}  // namespace norva::rates
