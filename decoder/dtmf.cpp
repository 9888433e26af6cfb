/*
 * Decides per block which DTMF key, if any, the eight row and column Goertzel powers show, and
 * turns runs of such blocks into key presses and digit sequences. dtmf_step skips the power
 * evaluation on near-silent blocks, passes the powers to dtmf_decide, then uses prev_digit and
 * last_emitted in DecoderState so a key is reported on its second consecutive block and once per
 * press. Digits collect in sequence_digits until more than rate_hz samples pass after the last
 * reported one; flush_sequence then writes them as one message.
 */
#include "dtmf.h"

#include <string>

#include "lineproto/number.h"
#include "text_format.h"

namespace dialwatch {
namespace {

constexpr double kSilenceFloor = 1e-7;

// Index of the largest of four powers (a later one wins a tie) and the largest of the other
// three and 0.
void best_and_second(const double* p, std::size_t& best, double& second) {
  // The >= lets a later equal power take over, so {1, 3, 3, 2} gives best 2 and second 3, which
  // later fails the clean test.
  best = 0;
  for (std::size_t i = 1; i < 4; ++i) {
    if (p[i] >= p[best]) best = i;
  }
  second = 0.0;
  for (std::size_t i = 0; i < 4; ++i) {
    if (i != best && p[i] > second) second = p[i];
  }
}

}  // namespace

// Three tests against the mean square: each winner above 8% of it, each runner-up under a fifth of
// its winner, and both winners together above 60%. For example, m 1.0, row 0.4, col 0.3 passes
// when the runners-up stay under 0.08 and 0.06.
std::optional<char> dtmf_decide(double mean_square, const double (&powers)[8]) {
  const double m = mean_square;
  std::size_t r = 0;
  std::size_t c = 0;
  double second_row = 0.0;
  double second_col = 0.0;
  best_and_second(powers, r, second_row);
  best_and_second(powers + 4, c, second_col);
  const double row_power = powers[r];
  const double col_power = powers[4 + c];
  const bool strong = row_power / m > 0.08 && col_power / m > 0.08;
  const bool clean = second_col < 0.2 * col_power && second_row < 0.2 * row_power;
  const bool dominant = (row_power + col_power) / m > 0.6;
  if (!(strong && clean && dominant)) return std::nullopt;
  // Keys are laid out four per row, so row 1 and column 2 give index 6, '6'.
  return DTMF_KEYS[r * 4 + c];
}

bool dtmf_step(const Block& block, double mean_square, DecoderState& state, DetectorContext& ctx) {
  std::optional<char> key;
  std::size_t key_index = 0;
  if (mean_square > kSilenceFloor) {
    double powers[8];
    ctx.powers(block, ctx.tables.dtmf_freqs(), ctx.tables.dtmf_coeffs(), powers);
    key = dtmf_decide(mean_square, powers);
    // Every character of DTMF_KEYS occurs once, so find gives back r * 4 + c, split below into row
    // (index / 4) and column (index % 4).
    if (key) key_index = static_cast<std::size_t>(std::string_view(DTMF_KEYS).find(*key));
  }

  // Any block without a key, silence included, ends the press, so the same key pressed again after
  // a gap is reported again.
  if (!key) {
    state.last_emitted.reset();
    state.prev_digit.reset();
  } else {
    const char d = *key;
    // Reported only when the previous block held the same key and this press has not been reported
    // yet.
    if (state.prev_digit == d && state.last_emitted != d) {
      state.sequence_digits.push_back(d);
      state.last_digit_at = state.total_samples;
      write_row(ctx.sink, "dtmf",
                {{"digit", quote_json(std::string_view(&d, 1))},
                 {"low_hz", format_json_number(DTMF_ROWS_HZ[key_index / 4], 0)},
                 {"high_hz", format_json_number(DTMF_COLS_HZ[key_index % 4], 0)},
                 {"level_db", format_json_number(state.level_db, 1)}});
      state.last_emitted = d;
    }
    state.prev_digit = d;
  }

  // Checked on every block, key blocks included; last_digit_at moves only when a digit is
  // reported.
  if (!state.sequence_digits.empty() &&
      state.total_samples - state.last_digit_at > lineproto::saturate_u64(state.rate_hz)) {
    flush_sequence(state, ctx);
  }
  return key.has_value();
}

void flush_sequence(DecoderState& state, DetectorContext& ctx) {
  if (state.sequence_digits.empty()) return;
  // The moved-from string is in a valid but unspecified state, so it is cleared before collecting
  // again.
  const std::string digits = std::move(state.sequence_digits);
  state.sequence_digits.clear();
  ++state.sequence_count;
  write_message(ctx.sink, "DTMF " + digits,
                {{"digits", quote_json(digits)}, {"count", std::to_string(digits.size())}});
}

}  // namespace dialwatch
