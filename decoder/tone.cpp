/*
 * Finds the strongest steady tone in each block and follows it over consecutive blocks in
 * state.tone. tone_search runs the coarse grid, then 21 frequencies in 2 Hz steps around the best
 * coarse one. tone_step adds a block to the active tone when its frequency lies within 40 Hz of
 * the running mean and starts a new tone when not; weak, silent or key-holding blocks count as
 * misses. Two misses since the last hit, or a changed tone, go through flush_tone, which reports a
 * tone only when it lasted at least 0.3 s.
 */
#include "tone.h"

#include <cmath>

#include "text_format.h"
#include "texts.h"

namespace dialwatch {
namespace {

constexpr double kSilenceFloor = 1e-7;
// Best power over mean square; a clean sine gives close to 1, since both are about A²/2.
constexpr double kShareThreshold = 0.7;
constexpr double kSameToneHz = 40.0;
constexpr double kMinDurationS = 0.3;

// Strict >, so a tie keeps the earlier frequency; the fine grid repeats the coarse winner, which
// therefore stays unless a neighbour is strictly stronger.
void keep_best(std::span<const double> freqs, std::span<const double> powers, ToneSearch& best) {
  for (std::size_t k = 0; k < freqs.size(); ++k) {
    if (powers[k] > best.power) {
      best.power = powers[k];
      best.freq_hz = freqs[k];
    }
  }
}

void begin_tone(ToneTracker& t, double f, double level_db) {
  t.active = true;
  t.freq_sum = f;
  t.hits = 1;
  t.level_sum = level_db;
}

void miss(DecoderState& state, DetectorContext& ctx) {
  ++state.tone.misses;
  if (state.tone.misses >= 2) flush_tone(state, ctx);
}

}  // namespace

ToneSearch tone_search(const Block& block, const DetectorContext& ctx) {
  // If no coarse power exceeds 0, the centre stays 0 Hz and the fine grid spans −20 … +20 Hz.
  ToneSearch best{0.0, 0.0};
  double coarse[kCoarseCount];
  ctx.powers(block, ctx.tables.coarse_freqs(), ctx.tables.coarse_coeffs(), coarse);
  keep_best(ctx.tables.coarse_freqs(), coarse, best);

  double fine_freqs[kFineCount];
  double fine_coeffs[kFineCount];
  double fine[kFineCount];
  const double centre = best.freq_hz;
  for (std::size_t j = 0; j < kFineCount; ++j) {
    // Centre 1000 Hz gives 980, 982, … 1020; j = 10 is the centre.
    fine_freqs[j] = centre - kFineSpanHz + kFineStepHz * static_cast<double>(j);
    fine_coeffs[j] = ctx.tables.coeff_for(fine_freqs[j]);
  }
  ctx.powers(block, fine_freqs, fine_coeffs, fine);
  keep_best(fine_freqs, fine, best);
  return best;
}

void tone_step(const Block& block, double mean_square, bool held_key, DecoderState& state,
               DetectorContext& ctx) {
  ToneTracker& t = state.tone;
  // Written as !(m > floor) so a NaN mean square counts as silence too.
  if (!(mean_square > kSilenceFloor) || held_key) {
    if (t.active) miss(state, ctx);
    return;
  }
  const ToneSearch found = tone_search(block, ctx);
  const double f = found.freq_hz;
  const double share = found.power / mean_square;
  if (share > kShareThreshold) {
    // Compared with the running mean: mean 1000 Hz, 1035 extends the tone, 1045 starts a new one.
    if (t.active && std::fabs(f - t.freq_sum / t.hits) < kSameToneHz) {
      t.freq_sum = t.freq_sum + f;
      t.hits = t.hits + 1;
      t.level_sum = t.level_sum + state.level_db;
      t.misses = 0;
    } else {
      // A changed tone ends the old one; from idle the flush only zeroes the misses.
      flush_tone(state, ctx);
      begin_tone(t, f, state.level_db);
    }
  } else if (t.active) {
    miss(state, ctx);
  }
}

void flush_tone(DecoderState& state, DetectorContext& ctx) {
  ToneTracker& t = state.tone;
  // Zeroed even when idle or when the tone proves too short; a short tone leaves tone_count
  // unchanged.
  t.misses = 0;
  if (!t.active) return;
  t.active = false;
  // For example, 15 blocks of 960 samples at 48000 S/s give 0.3 s, which is still reported.
  const double duration =
      static_cast<double>(t.hits) * static_cast<double>(state.block_len) / state.rate_hz;
  if (duration < kMinDurationS) return;
  // Mean frequency rounded to a multiple of 5 Hz: 1002.4 gives 1000, 1003 gives 1005.
  const double freq = std::round(t.freq_sum / t.hits / 5.0) * 5.0;
  const double level = t.level_sum / t.hits;
  ++state.tone_count;

  const Texts& words = texts_for(state.lang_de);
  std::string text(words.tone_word);
  text.push_back(' ');
  text.append(format_fixed(freq, 0));
  text.append(" Hz, ");
  text.append(format_fixed(duration, 1));
  text.append(" s");
  // Frequency and duration go out as a message and again as a "tones" row; the mean level only in
  // the row.
  write_message(
      ctx.sink, text,
      {{"freq_hz", format_json_number(freq, 0)}, {"duration_s", format_json_number(duration, 2)}});
  write_row(ctx.sink, "tones",
            {{"freq_hz", format_json_number(freq, 0)},
             {"duration_s", format_json_number(duration, 2)},
             {"level_db", format_json_number(level, 1)}});
}

}  // namespace dialwatch
