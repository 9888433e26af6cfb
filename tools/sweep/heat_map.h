// The heat map of a sweep run as a PNG picture (cairo): frequency across, one band of pixels
// per sweep down, colours from the weakest to the strongest level, with labelled axes and a
// dBFS colour scale.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace norvasweep {

// The picture's layout: the plot is `columns` pixels wide (one per bin, or the strongest of
// several bins when there are more than kMaxColumns) and kSweepPixels high per sweep, inside
// fixed margins for the axes and the colour scale.
inline constexpr std::size_t kMaxColumns = 2000;
inline constexpr int kSweepPixels = 4;
inline constexpr int kMarginLeft = 70, kMarginRight = 110, kMarginTop = 30, kMarginBottom = 50;

std::size_t heat_map_columns(std::size_t bins);

// `sweeps` rows of `bins` dBFS values each (a sweep not finished holds NaN where it has no
// row), the first bin at start_hz, bins bin_hz apart. Empty on success, else what failed.
std::string write_heat_map(const std::string& path, const std::vector<std::vector<double>>& sweeps,
                           double start_hz, double bin_hz);

}  // namespace norvasweep
