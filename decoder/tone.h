// Tone detector: finds one steady tone per block without a DTMF key, follows it while its
// frequency stays within 40 Hz of its running mean, and reports it when it ends if it lasted
// at least 0.3 s.
#pragma once

#include "decoder_state.h"
#include "detector_context.h"

namespace dialwatch {

struct ToneSearch {
  double freq_hz;  // best frequency (0 when no frequency had a power above 0)
  double power;    // its Goertzel power
};

// Coarse pass over 200…3500 Hz in 20 Hz steps, then a fine pass of ±20 Hz in 2 Hz steps
// around the coarse best; a frequency replaces the best only with a strictly larger power.
ToneSearch tone_search(const Block& block, const DetectorContext& ctx);

void tone_step(const Block& block, double mean_square, bool held_key, DecoderState& state,
               DetectorContext& ctx);

void flush_tone(DecoderState& state, DetectorContext& ctx);

}  // namespace dialwatch
