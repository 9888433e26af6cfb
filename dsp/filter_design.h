// Kaiser-window low-pass design (windowed sinc): the length Kaiser's formula gives for a
// transition width and attenuation, and the taps. Cheap enough to design the largest filter
// the server uses (a few hundred thousand taps) in milliseconds.
#pragma once

#include <cstddef>
#include <vector>

namespace norva::dsp {

// Taps Kaiser's estimate asks for: attenuation `stopband_db` with a transition `transition`
// wide (both edges normalised to the filter's sample rate, 0.5 = Nyquist).
std::size_t kaiser_length(double transition, double stopband_db);

// `taps` taps of a low-pass with its cutoff (the -6 dB point) at `cutoff` (normalised as above)
// and a Kaiser window for `stopband_db`; gain 1 at DC.
std::vector<float> kaiser_lowpass(std::size_t taps, double cutoff, double stopband_db);

// The prototype of a polyphase stage: a low-pass at `phases` times `rate` (Hz) that passes
// |f| <= pass and stops |f| >= stop at the design attenuation, its length a whole number of
// phases (at least two taps per phase).
std::vector<float> polyphase_prototype(double rate, unsigned phases, double pass, double stop);

}  // namespace norva::dsp
