// The emulated antenna signal: tone, keyed carrier, noise or silence as raw 14-bit I/Q words.
#include "usbemu/signal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace usbemu {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kMidScale = 8192.0;
constexpr double kDefaultRate = 25e6;
constexpr size_t kSampleBytes = 4;

uint16_t to_word(double counts) {
  const double v = std::clamp(std::nearbyint(kMidScale + counts), 0.0, 16383.0);
  return static_cast<uint16_t>(v);
}

void put_word(std::span<uint8_t> buffer, size_t word_index, uint16_t word) {
  buffer[2 * word_index] = static_cast<uint8_t>(word & 0xFF);
  buffer[2 * word_index + 1] = static_cast<uint8_t>(word >> 8);
}

// One complex sample in the raw layout the library expects for this board setting.
void put_sample(std::span<uint8_t> buffer, size_t sample, const SignalConditions& c, double i,
                double q) {
  const uint16_t wi = to_word(i);
  const uint16_t wq = to_word(q);
  put_word(buffer, 2 * sample, c.i_in_even_words ? wi : wq);
  put_word(buffer, 2 * sample + 1, c.i_in_even_words ? wq : wi);
}

double rate_of(const SignalConditions& c) { return c.rate_hz > 0.0 ? c.rate_hz : kDefaultRate; }

// A duration in whole samples at the board's rate (at least one).
uint64_t samples_of(double us, const SignalConditions& c) {
  return std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(us * 1e-6 * rate_of(c))));
}

// Parses "PREFIX" followed by a finite decimal number.
std::optional<double> offset_after(const std::string& text, const std::string& prefix) {
  if (text.rfind(prefix, 0) != 0 || text.size() == prefix.size()) return std::nullopt;
  const char* number = text.c_str() + prefix.size();
  char* end = nullptr;
  const double offset = std::strtod(number, &end);
  if (end == number || *end != '\0' || !std::isfinite(offset)) return std::nullopt;
  return offset;
}

using Clock = std::chrono::steady_clock;

// How far the host may fall behind the stream's time before the pacing starts afresh.
constexpr auto kMaxLag = std::chrono::milliseconds(100);
// While a buffer fills, the rate is looked at again this often: a rate set while streaming
// takes effect within the buffer, as on the board.
constexpr auto kRateCheck = std::chrono::milliseconds(50);

Clock::duration seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

// Waits until `samples` more samples have been taken at the board's rate, counting from
// `taken_until`, which it advances to the moment the last of them was taken. The rate is
// read again as time passes, so a slower rate set during a long buffer stretches only the
// rest of it (a rate change never makes up for, nor is charged with, the stream so far).
// Returns early when the delivery is cut short (cancel, device loss, teardown).
void wait_for_samples(Clock::time_point& taken_until, double samples, double rate,
                      const std::function<SignalConditions()>& conditions) {
  for (;;) {
    const Clock::time_point due = taken_until + seconds(samples / rate);
    const Clock::time_point check = Clock::now() + kRateCheck;
    if (!wait_until_due(std::min(due, check))) return;
    const Clock::time_point now = Clock::now();
    if (now >= due) {
      taken_until = due;
      return;
    }
    samples -= std::chrono::duration<double>(now - taken_until).count() * rate;
    taken_until = now;
    rate = rate_of(conditions());
  }
}

}  // namespace

std::optional<SignalChoice> parse_signal(const std::string& text) {
  if (text == "noise") return SignalChoice{SignalKind::kNoise, 0.0};
  if (text == "silence") return SignalChoice{SignalKind::kSilence, 0.0};
  if (const auto tone = offset_after(text, "tone:")) return SignalChoice{SignalKind::kTone, *tone};
  if (const auto ook = offset_after(text, "ook:")) return SignalChoice{SignalKind::kOok, *ook};
  return std::nullopt;
}

SignalGenerator::SignalGenerator(SignalChoice choice, uint64_t seed)
    : choice_(choice), rng_(seed == 0 ? 1 : seed) {}

void SignalGenerator::start_stream(const SignalConditions& c) {
  started_ = true;
  stream_starts_ = c.stream_starts;
  tone_rf_hz_ = c.tuned_hz + choice_.offset_hz;
  ook_sample_ = 0;
}

void SignalGenerator::fill(const SignalConditions& c, std::span<uint8_t> buffer) {
  if (!started_ || c.stream_starts != stream_starts_) start_stream(c);
  const size_t samples = buffer.size() / kSampleBytes;
  switch (choice_.kind) {
    case SignalKind::kTone: fill_tone(c, buffer, samples); break;
    case SignalKind::kNoise: fill_noise(c, buffer, samples); break;
    case SignalKind::kSilence: fill_silence(c, buffer, samples); break;
    case SignalKind::kOok: fill_ook(c, buffer, samples); break;
  }
  if (samples > 0 && c.first_word_flags != 0) {
    for (size_t w = 0; w < 2; ++w) {
      const uint16_t word = static_cast<uint16_t>(buffer[2 * w] | (buffer[2 * w + 1] << 8));
      put_word(buffer, w, static_cast<uint16_t>(word | c.first_word_flags));
    }
  }
}

template <typename Amplitude>
void SignalGenerator::fill_carrier(const SignalConditions& c, std::span<uint8_t> buffer,
                                   size_t samples, Amplitude amplitude) {
  baseband_hz_ = tone_rf_hz_ - c.tuned_hz;
  const double step = 2.0 * kPi * baseband_hz_ / rate_of(c);
  const double rot_re = std::cos(step), rot_im = std::sin(step);
  double re = phase_re_, im = phase_im_;
  for (size_t s = 0; s < samples; ++s) {
    const double a = amplitude();
    put_sample(buffer, s, c, a * re, a * im);
    const double next_re = re * rot_re - im * rot_im;
    im = re * rot_im + im * rot_re;
    re = next_re;
  }
  // Keep the phasor on the unit circle: rounding would otherwise let it drift.
  const double norm = std::hypot(re, im);
  phase_re_ = re / norm;
  phase_im_ = im / norm;
}

void SignalGenerator::fill_tone(const SignalConditions& c, std::span<uint8_t> buffer,
                                size_t samples) {
  fill_carrier(c, buffer, samples, [] { return kToneAmplitude; });
}

void SignalGenerator::fill_ook(const SignalConditions& c, std::span<uint8_t> buffer,
                               size_t samples) {
  const uint64_t on = samples_of(kOokOnUs, c);
  const uint64_t pulse = on + samples_of(kOokOffUs, c);
  const uint64_t burst = pulse * kOokPulses;
  const uint64_t period = std::max(burst, samples_of(kOokPeriodUs, c));
  // Counters instead of a division per sample; the rate may have dropped since the last fill.
  uint64_t t = ook_sample_ % period;  // samples into the period
  uint64_t p = t % pulse;             // samples into the pulse
  fill_carrier(c, buffer, samples, [&] {
    const double a = t < burst && p < on ? kOokAmplitude : 0.0;
    if (++p == pulse) p = 0;
    if (++t == period) t = p = 0;
    return a;
  });
  ook_sample_ = t;
}

double SignalGenerator::gaussian() {
  // Sum of four uniform numbers (xorshift64*), scaled to unit variance: cheap and close
  // enough to Gaussian for receiver noise.
  double sum = 0.0;
  for (int k = 0; k < 4; ++k) {
    rng_ ^= rng_ >> 12;
    rng_ ^= rng_ << 25;
    rng_ ^= rng_ >> 27;
    const uint64_t r = rng_ * 0x2545F4914F6CDD1DULL;
    sum += static_cast<double>(r >> 11) * (1.0 / 9007199254740992.0);
  }
  return (sum - 2.0) * std::sqrt(3.0);
}

void SignalGenerator::fill_noise(const SignalConditions& c, std::span<uint8_t> buffer,
                                 size_t samples) {
  baseband_hz_ = 0.0;
  for (size_t s = 0; s < samples; ++s) {
    const double i = kNoiseSigma * gaussian();
    const double q = kNoiseSigma * gaussian();
    put_sample(buffer, s, c, i, q);
  }
}

void SignalGenerator::fill_silence(const SignalConditions& c, std::span<uint8_t> buffer,
                                   size_t samples) {
  baseband_hz_ = 0.0;
  for (size_t s = 0; s < samples; ++s) put_sample(buffer, s, c, 0.0, 0.0);
}

BulkSource signal_source(SignalChoice choice, std::function<SignalConditions()> conditions,
                         SignalPacing pacing) {
  struct State {
    SignalGenerator generator;
    bool started = false;
    uint64_t stream_starts = 0;
    Clock::time_point taken_until;  // the stream's samples are accounted for up to here
  };
  auto state = std::make_shared<State>(State{SignalGenerator(choice), false, 0, {}});
  return [state, conditions = std::move(conditions), pacing](uint64_t, std::span<uint8_t> buffer) {
    const SignalConditions c = conditions();
    state->generator.fill(c, buffer);
    if (pacing == SignalPacing::kRealTime) {
      const Clock::time_point now = Clock::now();
      if (!state->started || c.stream_starts != state->stream_starts) {
        state->started = true;
        state->stream_starts = c.stream_starts;
        state->taken_until = now;
      } else if (now - state->taken_until > kMaxLag) {
        // The host fell behind: carry on at the rate from here rather than in a burst.
        state->taken_until = now;
      }
      wait_for_samples(state->taken_until, static_cast<double>(buffer.size() / kSampleBytes),
                       rate_of(c), conditions);
    }
    return BulkCompletion::full();
  };
}

}  // namespace usbemu
