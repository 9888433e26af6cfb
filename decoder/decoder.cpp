/*
 * Decodes a stream of frames. A command frame ('J') holds a text object whose "type" field selects
 * start, retune or squelch. An audio frame ('A') holds a little-endian 64-bit sequence number
 * followed by little-endian 32-bit floats. Samples collect in state_.pending and are cut into
 * blocks of block_len samples (rate × 0.025). Each block's level is measured, and the block goes
 * to the DTMF step and then the tone step through ctx_. A sequence gap, a retune or finish flushes
 * the open tone and sequence, and a status line goes out once per rate_hz counted samples.
 */
#include "decoder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "dtmf.h"
#include "lineproto/field.h"
#include "lineproto/number.h"
#include "lineproto/utf8.h"
#include "text_format.h"
#include "texts.h"
#include "tone.h"

namespace dialwatch {
namespace {

std::optional<double> number_field(std::string_view object, std::string_view key) {
  const auto raw = lineproto::find_field(object, key);
  if (!raw) return std::nullopt;
  return lineproto::parse_number(*raw);
}

// p[0] is the least significant byte; the loop shifts in from p[7] downwards.
std::uint64_t read_u64_le(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The bits are reinterpreted unchanged, so NaN and infinity arrive as sent.
float read_f32_le(const std::uint8_t* p) {
  const std::uint32_t bits =
      static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
      (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  return std::bit_cast<float>(bits);
}

std::string mhz_text(double hz) { return format_fixed(hz / 1000000.0, 4); }

}  // namespace

// At 40 S/s a block holds exactly one sample; a NaN rate fails isfinite.
bool rate_acceptable(double rate_hz) {
  return std::isfinite(rate_hz) && rate_hz >= kMinRateHz && rate_hz <= kMaxRateHz &&
         block_len_for(rate_hz) >= 1;
}

// 48000 S/s gives 1200 samples; 44100 S/s gives 1102.5, truncated to 1102.
std::uint64_t block_len_for(double rate_hz) { return lineproto::saturate_u64(rate_hz * 0.025); }

// state_ is declared before ctx_, so it is already built when its rate_hz is passed to ctx_. That
// member order must be kept.
Decoder::Decoder(RecordSink& sink, DecoderOptions options)
    : ctx_(sink, state_.rate_hz, options.power_mode, options.kernel) {}

void Decoder::handle_frame(std::uint8_t kind, std::span<const std::uint8_t> payload) {
  if (kind == kFrameCommand) {
    handle_command(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
  } else if (kind == kFrameAudio) {
    handle_audio(payload);
  }
  // any other kind: the payload is dropped
}

void Decoder::handle_command(std::string_view payload) {
  const std::string object = lineproto::utf8_replace_invalid(payload);
  const auto type = lineproto::find_field(object, "type");
  if (!type) return;
  if (*type == "start") {
    start(object);
  } else if (*type == "retune") {
    retune(object);
  } else if (*type == "squelch") {
    squelch(object);
  }
}

void Decoder::start(std::string_view object) {
  DecoderState& s = state_;
  // German texts are chosen only when "lang" is exactly "de".
  s.lang_de = lineproto::find_field(object, "lang") == std::optional<std::string_view>("de");
  const double rate = number_field(object, "rate").value_or(48000.0);
  // A missing rate means 48000; an unacceptable one leaves the previous rate in place.
  if (rate_acceptable(rate)) s.rate_hz = rate;

  s.tone = ToneTracker{};
  s.pending.clear();
  s.sequence_digits.clear();
  s.block_len = block_len_for(s.rate_hz);
  s.total_samples = 0;
  s.last_digit_at = 0;
  s.next_status_at = 0;
  s.level_db = -120.0;
  s.prev_digit.reset();
  s.last_emitted.reset();
  s.sequence_count = 0;
  s.tone.misses = 0;
  s.tone_count = 0;
  s.squelch_open = false;
  // Coefficient tables are rebuilt only when the rate actually changed.
  if (ctx_.tables.rate_hz() != s.rate_hz) ctx_.tables = RateTables(s.rate_hz);

  const double freq_hz = number_field(object, "freq_hz").value_or(0.0);
  const std::string_view modulation = lineproto::find_field(object, "modulation").value_or("");
  const Texts& t = texts_for(s.lang_de);
  std::string banner = "dialwatch 1.0.0: ";
  banner.append(t.audio_word);
  banner.push_back(' ');
  banner.append(format_fixed(s.rate_hz, 0));
  banner.append(" S/s, ");
  banner.append(mhz_text(freq_hz));
  banner.append(" MHz ");
  banner.append(modulation);
  write_log(ctx_.sink, banner);
  write_status(ctx_.sink, t.listening);
}

void Decoder::retune(std::string_view object) {
  DecoderState& s = state_;
  s.pending.clear();
  s.prev_digit.reset();
  s.last_emitted.reset();
  flush_tone(s, ctx_);
  flush_sequence(s, ctx_);
  const double freq_hz = number_field(object, "freq_hz").value_or(0.0);
  write_log(ctx_.sink, "retune " + mhz_text(freq_hz) + " MHz");
}

void Decoder::squelch(std::string_view object) {
  state_.squelch_open =
      lineproto::find_field(object, "open") == std::optional<std::string_view>("true");
}

void Decoder::handle_audio(std::span<const std::uint8_t> payload) {
  // Frames shorter than the 8-byte sequence number are dropped. A trailing part shorter than 4
  // bytes is ignored: 18 bytes give 2 samples.
  if (payload.size() < 8) return;
  const std::uint64_t sequence = read_u64_le(payload.data());
  const std::size_t n = (payload.size() - 8) / 4;
  std::vector<float> samples(n);
  for (std::size_t i = 0; i < n; ++i) samples[i] = read_f32_le(payload.data() + 8 + 4 * i);
  handle_samples(sequence, samples);
}

void Decoder::handle_samples(std::uint64_t sequence, std::span<const float> samples) {
  DecoderState& s = state_;
  // The first audio frame sets the expectation. A sequence behind the expected one is logged as 0
  // samples missing.
  if (s.audio_seen && sequence != s.expected_seq) {
    const std::uint64_t missing = sequence > s.expected_seq ? sequence - s.expected_seq : 0;
    write_log(ctx_.sink, "gap: " + std::to_string(missing) + " samples missing");
    s.pending.clear();
    s.prev_digit.reset();
    s.last_emitted.reset();
    flush_tone(s, ctx_);
    flush_sequence(s, ctx_);
  }
  s.pending.insert(s.pending.end(), samples.begin(), samples.end());
  s.expected_seq = sequence + samples.size();  // wraps like the host's 64-bit counter

  // Blocks are cut from the front of `pending`; the consumed prefix is removed once.
  const std::size_t len = static_cast<std::size_t>(s.block_len);
  std::size_t at = 0;
  // With block_len 1200 and 3000 pending samples, two blocks are processed, at becomes 2400, and
  // 600 samples remain. The len > 0 test stops an endless loop.
  while (len > 0 && s.pending.size() - at >= len) {
    process_block(std::span<const float>(s.pending.data() + at, len));
    at += len;
  }
  s.pending.erase(s.pending.begin(), s.pending.begin() + static_cast<std::ptrdiff_t>(at));

  // next_status_at starts at 0, so the first audio call writes a status. The next deadline
  // saturates instead of wrapping.
  if (s.total_samples >= s.next_status_at) {
    const std::uint64_t second = lineproto::saturate_u64(s.rate_hz);
    s.next_status_at =
        s.total_samples > UINT64_MAX - second ? UINT64_MAX : s.total_samples + second;
    write_status(ctx_.sink, periodic_status_text(s.lang_de, s.level_db, s.squelch_open,
                                                 s.sequence_count, s.tone_count));
  }
  s.audio_seen = true;
}

void Decoder::process_block(std::span<const float> block) {
  DecoderState& s = state_;
  s.total_samples += s.block_len;
  block_d_.resize(block.size());
  double energy = 0.0;
  for (std::size_t i = 0; i < block.size(); ++i) {
    const double x = static_cast<double>(block[i]);
    block_d_[i] = x;
    energy += x * x;
  }
  // Silence floors at 1e-12, which gives a level of -120 dB.
  const double mean_square = energy / static_cast<double>(s.block_len);
  // max(m, 1e-12) where a NaN mean square counts as below the floor
  const double floored = mean_square > 1e-12 ? mean_square : 1e-12;
  s.level_db = 10.0 * std::log10(floored);

  const Block b{block, block_d_};
  // DTMF runs first, and whether it holds a key is passed to the tone step.
  const bool held_key = dtmf_step(b, mean_square, s, ctx_);
  tone_step(b, mean_square, held_key, s, ctx_);
}

// Closes the sequence before the tone, the reverse of the retune and gap order.
void Decoder::finish() {
  flush_sequence(state_, ctx_);
  flush_tone(state_, ctx_);
}

}  // namespace dialwatch
