// A frequency correction in parts per million: the frequency to ask a receiver for so that a
// reference running `ppm` parts per million fast lands on `hz`. One formula for every front end.
#pragma once

namespace norva::receivers {

// The frequency to tune for `hz` with a reference `ppm` parts per million fast.
inline double corrected_frequency(double hz, double ppm) { return hz / (1.0 + ppm * 1e-6); }

// Whether a correction leaves a positive divisor (above -1000000 ppm); NaN is not one.
inline bool correction_makes_sense(double ppm) { return ppm > -1e6 && ppm < 1e6; }

}  // namespace norva::receivers
