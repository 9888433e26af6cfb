// The receivers' rules for settings, applied by every front end before anything is sent: the
// tuning range (the classic library refuses outside it itself; the kestrel library passes any
// value to a firmware that answers nothing), a frequency correction, the rate nearest a
// request, and what both libraries' open leaves set.
#pragma once

#include <optional>
#include <vector>

namespace norva::receivers {

// The tuning range of both receivers (the classic band plan; the kestrel firmware covers the
// same).
inline constexpr double kMinFrequencyHz = 50e6;
inline constexpr double kMaxFrequencyHz = 6900e6;

// What a receiver is set to right after it is opened.
inline constexpr double kOpenFrequencyHz = 100e6;
inline constexpr double kOpenSampleRateHz = 25e6;

bool frequency_in_range(double hz);

// The frequency to ask the library for so that the receiver, whose reference runs `ppm` parts
// per million fast, tunes to `hz`; nullopt when the correction makes no sense (-1000000 ppm or
// beyond, or a result that is not a positive finite frequency).
std::optional<double> corrected_frequency(double hz, double ppm);

// Whether a correction of `ppm` leaves a frequency to tune to at all (finite, above
// -1000000 ppm), whatever frequency it is applied to.
bool correction_possible(double ppm);

// The frequency to ask the library for so that the receiver tunes to `hz` with the correction
// `ppm`, when that frequency lies in the tuning range; nullopt when it does not, or when the
// correction makes no sense. The one check every front end makes before it tunes.
std::optional<double> frequency_to_tune(double hz, double ppm);

// The entry of `rates` nearest to `hz`; a tie goes to the entry listed first (the classic
// library's rule). `rates` must not be empty.
double nearest_rate(const std::vector<double>& rates, double hz);

}  // namespace norva::receivers
