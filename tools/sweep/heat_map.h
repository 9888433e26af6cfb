// The picture of a sweep run as a PNG (cairo): above, a line plot in dBFS of the last sweep
// and of the peak over all sweeps; below, the heat map, frequency across and time down (one
// band of pixels per line of the SweepPicture, oldest at the top, with a time axis), coloured
// from the weakest to the strongest level on a dBFS colour scale.
#pragma once

#include "sweep_picture.h"

#include <string>

namespace norva::sweep {

// The layout: the plot is picture.columns() pixels wide inside fixed margins; the line plot is
// kPlotPixels high; the heat map kLinePixels per line, at least kMinHeatPixels (so the picture
// is never taller than 2 × kMaxPictureLines × kLinePixels or so, far inside cairo's 32767).
inline constexpr int kMarginLeft = 70, kMarginRight = 110, kMarginTop = 30, kMarginBottom = 50;
inline constexpr int kPlotPixels = 160, kPlotGap = 40;
inline constexpr int kLinePixels = 4, kMinHeatPixels = 240;
inline constexpr int kHeatTop = kMarginTop + kPlotPixels + kPlotGap;

// The PNG's bytes in `png`; empty on success, else what failed.
std::string draw_heat_map(const SweepPicture& picture, std::string& png);

}  // namespace norva::sweep
