// DTMF detector: decides a key per block, reports each key press once as a "dtmf" row and
// the collected keys as a sequence message after one second of audio without a new key.
#pragma once

#include <optional>

#include "decoder_state.h"
#include "detector_context.h"

namespace dialwatch {

// The key a block holds, from its mean square and its eight row/column powers (rows first),
// or none.
std::optional<char> dtmf_decide(double mean_square, const double (&powers)[8]);

// Called for every block after level_db and total_samples are updated; true when the block
// held a key.
bool dtmf_step(const Block& block, double mean_square, DecoderState& state, DetectorContext& ctx);

// Closes the open digit sequence, reporting it; nothing when no digit is pending.
void flush_sequence(DecoderState& state, DetectorContext& ctx);

}  // namespace dialwatch
