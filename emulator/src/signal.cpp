// The emulated antenna signal: tone, keyed carrier, noise or silence as raw 14-bit I/Q words.
#include "usbemu/signal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <numeric>

namespace usbemu {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kMidScale = 8192.0;
constexpr double kDefaultRate = 25e6;
constexpr size_t kSampleBytes = 4;

// Rounds to the nearest integer, ties to even, as nearbyint() does in the default rounding
// mode, without a call per sample: adding and taking away 1.5 × 2^52 leaves no fraction bits.
double round_to_integer(double v) {
  constexpr double kShift = 6755399441055744.0;
  return (v + kShift) - kShift;
}

uint16_t to_word(double counts) {
  const double v = std::clamp(round_to_integer(kMidScale + counts), 0.0, 16383.0);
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

// A radio frequency with an optional k, M or G suffix ("433.92M").
std::optional<double> parse_rf(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  double v = std::strtod(begin, &end);
  if (end == begin) return std::nullopt;
  if (*end == 'k')
    v *= 1e3, ++end;
  else if (*end == 'M')
    v *= 1e6, ++end;
  else if (*end == 'G')
    v *= 1e9, ++end;
  if (*end != '\0' || !std::isfinite(v) || v <= 0.0) return std::nullopt;
  return v;
}

// "RF@DBFS,RF@DBFS,..."
std::optional<SignalChoice> parse_scene(const std::string& list) {
  SignalChoice choice{SignalKind::kScene, 0.0};
  size_t from = 0;
  for (;;) {
    const size_t comma = std::min(list.find(',', from), list.size());
    const std::string item = list.substr(from, comma - from);
    const size_t at = item.find('@');
    if (at == std::string::npos) return std::nullopt;
    const auto rf = parse_rf(item.substr(0, at));
    const auto level = offset_after(item.substr(at), "@");
    if (!rf || !level || *level > 0.0) return std::nullopt;
    choice.tones.push_back({*rf, *level});
    if (comma == list.size()) break;
    from = comma + 1;
  }
  return choice;
}

constexpr double kFullScaleCounts = 32768.0;  // counts of a 0 dBFS amplitude (floats × 2^15)
constexpr size_t kNoiseTableSize = size_t{1} << 17;
// The fewest samples a tone's table holds (whole periods of it), so that it is copied in long
// pieces.
constexpr uint64_t kMinToneCopy = 4096;
// The largest value gaussian() returns, in standard deviations (four uniform numbers at 1).
const double kNoisePeak = 2.0 * std::sqrt(3.0);

double counts_of_dbfs(double dbfs) { return kFullScaleCounts * std::pow(10.0, dbfs / 20.0); }

double noise_sigma(const SignalChoice& choice) {
  return counts_of_dbfs(choice.noise_dbfs) / std::sqrt(2.0);  // total power, half per lane
}

}  // namespace

std::optional<std::string> scene_clipping(const SignalChoice& choice) {
  if (choice.kind != SignalKind::kScene) return std::nullopt;
  double peak = kNoisePeak * noise_sigma(choice);
  for (const SceneTone& t : choice.tones) peak += counts_of_dbfs(t.dbfs);
  // Half a count of room: the words are rounded to the nearest count.
  if (peak <= kConverterFullScaleCounts + 0.5) return std::nullopt;
  char text[200];
  std::snprintf(text, sizeof text,
                "the scene would clip: its carriers and noise peak at %.3f dBFS, above the "
                "converter's full scale of %.3f dBFS",
                20.0 * std::log10(peak / kFullScaleCounts), kConverterFullScaleDbfs);
  return std::string(text);
}

std::optional<SignalChoice> parse_signal(const std::string& text) {
  if (text.rfind("tones:", 0) == 0) return parse_scene(text.substr(6));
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
    case SignalKind::kScene: fill_scene(c, buffer, samples); break;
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
  baseband_hz_ = tone_rf_hz_ - c.tuned_hz;
  if (fill_from_period(c, buffer, samples)) return;
  fill_carrier(c, buffer, samples, [] { return kToneAmplitude; });
}

bool SignalGenerator::fill_from_period(const SignalConditions& c, std::span<uint8_t> buffer,
                                       size_t samples) {
  // A tone a whole number of Hz from the tuning, at a whole-number rate, repeats every
  // rate / gcd(rate, offset) samples: one period of words is computed, then copied.
  const double rate = rate_of(c);
  const double offset = std::round(baseband_hz_);
  if (std::abs(baseband_hz_ - offset) > 1e-6 || rate != std::round(rate) || rate > 1e12) {
    period_.clear();
    return false;
  }
  const auto r = static_cast<uint64_t>(rate);
  const auto f = static_cast<int64_t>(offset);
  const uint64_t g = std::gcd(static_cast<uint64_t>(std::llabs(f)), r);
  const uint64_t period = r / g;
  if (period > kMaxTonePeriod) {
    period_.clear();
    return false;
  }
  // Whole turns of the tone per period (f / g, coprime to it): sample n lies at the angle
  // step × n / period of a turn, taken modulo the period.
  const auto p = static_cast<int64_t>(period);
  const auto step = static_cast<uint64_t>((f / static_cast<int64_t>(g) % p + p) % p);
  auto angle = [&](uint64_t n) {
    return period_start_angle_ +
           2.0 * kPi * static_cast<double>(step * n % period) / static_cast<double>(period);
  };
  if (period_.empty() || period_rate_ != r || period_offset_ != f ||
      period_i_even_ != c.i_in_even_words) {
    period_rate_ = r;
    period_offset_ = f;
    period_i_even_ = c.i_in_even_words;
    period_start_angle_ = std::atan2(phase_im_, phase_re_);
    // Whole periods enough for long copies, also of a short period.
    period_.resize(period * std::max<uint64_t>(1, kMinToneCopy / period) * kSampleBytes);
    for (uint64_t n = 0; n < period_.size() / kSampleBytes; ++n) {
      const double a = angle(n);
      put_sample(period_, n, c, kToneAmplitude * std::cos(a), kToneAmplitude * std::sin(a));
    }
    period_position_ = 0;
  }
  for (size_t done = 0; done < samples;) {
    const size_t chunk =
        std::min<size_t>(samples - done, period_.size() / kSampleBytes - period_position_);
    std::memcpy(buffer.data() + done * kSampleBytes,
                period_.data() + period_position_ * kSampleBytes, chunk * kSampleBytes);
    done += chunk;
    period_position_ = (period_position_ + chunk) % (period_.size() / kSampleBytes);
  }
  // Where the phasor stands, for a carrier computed sample by sample after a retune.
  phase_re_ = std::cos(angle(period_position_));
  phase_im_ = std::sin(angle(period_position_));
  return true;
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
  // Sum of four uniform numbers, two 32-bit halves of each of two xorshift64* draws, scaled to
  // unit variance: cheap and close enough to Gaussian for receiver noise.
  double sum = 0.0;
  for (int k = 0; k < 2; ++k) {
    rng_ ^= rng_ >> 12;
    rng_ ^= rng_ << 25;
    rng_ ^= rng_ >> 27;
    const uint64_t r = rng_ * 0x2545F4914F6CDD1DULL;
    sum += static_cast<double>(r >> 32) + static_cast<double>(r & 0xFFFFFFFFu);
  }
  return (sum * (1.0 / 4294967296.0) - 2.0) * std::sqrt(3.0);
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

void SignalGenerator::fill_scene(const SignalConditions& c, std::span<uint8_t> buffer,
                                 size_t samples) {
  const size_t tones = choice_.tones.size();
  if (scene_re_.size() != tones) {
    scene_re_.assign(tones, 1.0);
    scene_im_.assign(tones, 0.0);
    scene_step_.assign(tones, 0.0);
    scene_turns_.assign(tones, {});
  }
  if (noise_table_.empty()) {
    noise_table_.resize(kNoiseTableSize);
    for (double& v : noise_table_) v = gaussian();
  }
  // The noise: total power noise_dbfs, half on each lane. A table of Gaussian values read
  // from a random place per buffer keeps the emulation fast enough for real-time rates.
  const double sigma = noise_sigma(choice_);
  size_t n = static_cast<size_t>(std::abs(gaussian()) * 1e6) % kNoiseTableSize;
  const double rate = rate_of(c);
  baseband_hz_ = 0.0;
  // Each carrier inside the band: its amplitude, and the turns of its phasor over 0 to
  // kSceneBlock samples (computed once per offset and rate), so that a block's samples are
  // its phasor at the block's start times a table entry, with no chain from one sample to the
  // next.
  std::vector<size_t> inside;
  std::vector<double> amplitude(tones, 0.0);
  for (size_t t = 0; t < tones; ++t) {
    const double offset = choice_.tones[t].rf_hz - c.tuned_hz;
    if (std::abs(offset) >= rate / 2) continue;
    inside.push_back(t);
    amplitude[t] = counts_of_dbfs(choice_.tones[t].dbfs);
    const double step = 2.0 * kPi * offset / rate;
    std::vector<double>& turns = scene_turns_[t];
    if (turns.empty() || scene_step_[t] != step) {
      scene_step_[t] = step;
      turns.resize(2 * (kSceneBlock + 1));
      for (size_t k = 0; k <= kSceneBlock; ++k) {
        turns[2 * k] = std::cos(step * static_cast<double>(k));
        turns[2 * k + 1] = std::sin(step * static_cast<double>(k));
      }
    }
  }
  double re[kSceneBlock];
  double im[kSceneBlock];
  for (size_t done = 0; done < samples;) {
    const size_t count = std::min(kSceneBlock, samples - done);
    for (size_t k = 0; k < count; ++k) {
      re[k] = sigma * noise_table_[n];
      im[k] = sigma * noise_table_[(n + kNoiseTableSize / 2) % kNoiseTableSize];
      if (++n == kNoiseTableSize) n = 0;
    }
    for (const size_t t : inside) {
      const double* turns = scene_turns_[t].data();
      const double a = amplitude[t];
      const double pr = a * scene_re_[t], pi = a * scene_im_[t];
      for (size_t k = 0; k < count; ++k) {
        const double tr = turns[2 * k], ti = turns[2 * k + 1];
        re[k] += pr * tr - pi * ti;
        im[k] += pr * ti + pi * tr;
      }
      // On to the next block's start, kept on the unit circle.
      const double tr = turns[2 * count], ti = turns[2 * count + 1];
      const double next_re = scene_re_[t] * tr - scene_im_[t] * ti;
      const double next_im = scene_re_[t] * ti + scene_im_[t] * tr;
      const double norm = std::hypot(next_re, next_im);
      scene_re_[t] = next_re / norm;
      scene_im_[t] = next_im / norm;
    }
    for (size_t k = 0; k < count; ++k) put_sample(buffer, done + k, c, re[k], im[k]);
    done += count;
  }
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
