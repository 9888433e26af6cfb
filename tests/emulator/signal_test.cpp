// The antenna signal generator: tone placement and its move on a retune, lane order, flags,
// noise and silence levels, the keyed carrier's timing, levels and phase, and the signal names.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "usbemu/signal.h"

namespace {

using usbemu::SignalChoice;
using usbemu::SignalConditions;
using usbemu::SignalGenerator;
using usbemu::SignalKind;

constexpr size_t kSamples = 8192;

uint16_t word_at(const std::vector<uint8_t>& raw, size_t w) {
  return static_cast<uint16_t>(raw[2 * w] | (raw[2 * w + 1] << 8));
}

// Complex samples from raw words, I from the lane the conditions say.
std::vector<std::complex<double>> decode(const std::vector<uint8_t>& raw, bool i_even) {
  std::vector<std::complex<double>> x(raw.size() / 4);
  for (size_t s = 0; s < x.size(); ++s) {
    const double e = (word_at(raw, 2 * s) & 0x3FFF) - 8192.0;
    const double o = (word_at(raw, 2 * s + 1) & 0x3FFF) - 8192.0;
    x[s] = i_even ? std::complex<double>(e, o) : std::complex<double>(o, e);
  }
  return x;
}

double frequency(const std::vector<std::complex<double>>& x, double rate) {
  std::complex<double> sum = 0.0;
  for (size_t n = 1; n < x.size(); ++n) sum += x[n] * std::conj(x[n - 1]);
  return std::arg(sum) / (2 * M_PI) * rate;
}

std::vector<uint8_t> fill(SignalGenerator& g, const SignalConditions& c) {
  std::vector<uint8_t> raw(4 * kSamples);
  g.fill(c, raw);
  return raw;
}

TEST(UsbemuSignal, ToneSitsAtItsOffsetAndMovesOppositeToARetuneUntilTheNextStream) {
  SignalGenerator g(SignalChoice{SignalKind::kTone, 125000.0});
  SignalConditions c;
  c.tuned_hz = 433.92e6;
  c.rate_hz = 8e6;
  c.stream_starts = 1;
  EXPECT_NEAR(frequency(decode(fill(g, c), true), c.rate_hz), 125000.0, 1.0);
  c.tuned_hz += 200000.0;  // retuned while streaming: the tone stays on its radio frequency
  EXPECT_NEAR(frequency(decode(fill(g, c), true), c.rate_hz), -75000.0, 1.0);
  c.stream_starts = 2;  // a new stream: the tone is at its offset again
  EXPECT_NEAR(frequency(decode(fill(g, c), true), c.rate_hz), 125000.0, 1.0);
  c.rate_hz = 20e6;  // the step follows the rate
  EXPECT_NEAR(frequency(decode(fill(g, c), true), c.rate_hz), 125000.0, 1.0);
}

TEST(UsbemuSignal, LaneOrderAndFlagsFollowTheConditions) {
  SignalGenerator g(SignalChoice{SignalKind::kTone, -300000.0});
  SignalConditions c;
  c.rate_hz = 10e6;
  c.i_in_even_words = false;
  c.first_word_flags = 0x8000;
  const auto raw = fill(g, c);
  EXPECT_NEAR(frequency(decode(raw, false), c.rate_hz), -300000.0, 1.0);
  EXPECT_EQ(word_at(raw, 0) & 0xC000, 0x8000);
  EXPECT_EQ(word_at(raw, 1) & 0xC000, 0x8000);
  EXPECT_EQ(word_at(raw, 2) & 0xC000, 0);
  // The amplitude: 4096 counts on each lane.
  const auto x = decode(raw, false);
  EXPECT_NEAR(std::abs(x[100]), usbemu::kToneAmplitude, 2.0);
}

// A tone a whole number of Hz off is copied from a table of its periods, a fractional one
// computed sample by sample: either way, and across a change from one to the other, the
// carrier runs on without a jump from buffer to buffer.
TEST(UsbemuSignal, ToneRunsOnWithoutAJumpAcrossBuffersAndRetunes) {
  SignalGenerator g(SignalChoice{SignalKind::kTone, 250000.0});
  SignalConditions c;
  c.rate_hz = 20e6;
  c.stream_starts = 1;
  std::vector<std::complex<double>> x;
  std::vector<size_t> boundaries;
  for (double tuned : {100e6, 100e6, 100e6 + 0.25, 100e6 + 0.25, 100e6 - 7.0, 100e6 - 7.0}) {
    c.tuned_hz = tuned;
    const auto part = decode(fill(g, c), true);
    boundaries.push_back(x.size());
    x.insert(x.end(), part.begin(), part.end());
  }
  for (size_t b : boundaries) {
    if (b == 0) continue;
    // The phase step over the boundary is the one just before it (no jump), within rounding.
    const double before = std::arg(x[b - 1] * std::conj(x[b - 2]));
    const double across = std::arg(x[b] * std::conj(x[b - 1]));
    EXPECT_NEAR(across, before, 2e-3) << "at sample " << b;
    EXPECT_NEAR(std::abs(x[b]), usbemu::kToneAmplitude, 2.0) << "at sample " << b;
  }
  // The frequency in each part follows the tuning.
  const std::vector<std::complex<double>> last(x.end() - kSamples, x.end());
  EXPECT_NEAR(frequency(last, c.rate_hz), 250007.0, 1.0);
}

TEST(UsbemuSignal, NoiseAndSilenceLevels) {
  SignalGenerator noise(SignalChoice{SignalKind::kNoise, 0.0});
  SignalGenerator silence(SignalChoice{SignalKind::kSilence, 0.0});
  const SignalConditions c;
  double power = 0.0;
  for (const auto& v : decode(fill(noise, c), true)) power += std::norm(v);
  EXPECT_NEAR(std::sqrt(power / kSamples / 2), usbemu::kNoiseSigma, 50.0);
  const auto quiet = fill(silence, c);
  for (size_t w = 0; w < quiet.size() / 2; ++w) ASSERT_EQ(word_at(quiet, w), 8192) << w;
}

// The keyed carrier over a whole period and more, filled in odd-sized buffers: pulse and gap
// lengths in samples at the rate, the carrier's level in a pulse, exact mid-scale between, and a
// phase that continues one unbroken tone (compared with the tone generator filled in one go).
class UsbemuOok : public testing::TestWithParam<double> {};

TEST_P(UsbemuOok, BurstsOfPulsesAtTheRateOnOneUnbrokenCarrier) {
  const double rate = GetParam();
  const auto on = static_cast<size_t>(std::llround(usbemu::kOokOnUs * 1e-6 * rate));
  const auto off = static_cast<size_t>(std::llround(usbemu::kOokOffUs * 1e-6 * rate));
  const auto period = static_cast<size_t>(std::llround(usbemu::kOokPeriodUs * 1e-6 * rate));
  const size_t burst = usbemu::kOokPulses * (on + off);
  const size_t total = period + burst;  // a period and the next burst
  SignalConditions c;
  c.tuned_hz = 433.92e6;
  c.rate_hz = rate;
  c.stream_starts = 1;

  SignalGenerator ook(SignalChoice{SignalKind::kOok, 50000.0});
  std::vector<uint8_t> raw(4 * total);
  for (size_t at = 0; at < total; at += 12345) {
    const size_t n = std::min<size_t>(12345, total - at);
    ook.fill(c, std::span<uint8_t>(raw).subspan(4 * at, 4 * n));
  }
  SignalGenerator tone(SignalChoice{SignalKind::kTone, 50000.0});
  std::vector<uint8_t> tone_raw(4 * total);
  tone.fill(c, tone_raw);
  const auto x = decode(raw, true);
  const auto reference = decode(tone_raw, true);
  const double scale = usbemu::kOokAmplitude / usbemu::kToneAmplitude;

  // Runs of carrier and of silence, in samples.
  std::vector<size_t> runs;
  bool keyed = true;
  size_t run = 0;
  for (size_t s = 0; s < total; ++s) {
    const bool silent = word_at(raw, 2 * s) == 8192 && word_at(raw, 2 * s + 1) == 8192;
    if (!silent) {
      ASSERT_NEAR(std::abs(x[s]), usbemu::kOokAmplitude, 1.5) << s;
      ASSERT_LT(std::abs(x[s] - scale * reference[s]), 3.0) << s;  // 2 roundings apart at most
    }
    if (silent == keyed) {
      runs.push_back(run);
      keyed = !keyed;
      run = 0;
    }
    ++run;
  }
  runs.push_back(run);

  std::vector<size_t> expected;
  for (int b = 0; b < 2; ++b) {
    for (int p = 0; p < usbemu::kOokPulses; ++p) {
      expected.push_back(on);
      expected.push_back(off);
    }
    if (b == 0) expected.back() += period - burst;  // the rest of the period is silent
  }
  EXPECT_EQ(runs, expected);
}

INSTANTIATE_TEST_SUITE_P(Rates, UsbemuOok, testing::Values(8e6, 2.5e6),
                         [](const testing::TestParamInfo<double>& rate) {
                           return std::to_string(static_cast<int>(rate.param / 1e3)) + "kSps";
                         });

TEST(UsbemuSignal, KeyedBurstsStartAgainWithANewStream) {
  SignalGenerator g(SignalChoice{SignalKind::kOok, 0.0});
  SignalConditions c;
  c.rate_hz = 2e6;
  c.stream_starts = 1;
  std::vector<uint8_t> raw(4 * 1500);  // 750 µs: into the first gap
  g.fill(c, raw);
  EXPECT_NE(word_at(raw, 2 * 999), 8192);  // the first pulse is 1000 samples long
  EXPECT_EQ(word_at(raw, 2 * 1000), 8192);
  c.stream_starts = 2;
  g.fill(c, raw);
  EXPECT_NE(word_at(raw, 0), 8192);  // a pulse again, not the rest of the gap
  EXPECT_EQ(word_at(raw, 2 * 1000), 8192);
}

TEST(UsbemuSignal, SceneTonesStayAtTheirRadioFrequenciesAndLevelsWhereverTheReceiverIsTuned) {
  auto choice = usbemu::parse_signal("tones:433.92M@-30,868.3M@-40");
  ASSERT_TRUE(choice);
  choice->noise_dbfs = -140.0;  // out of the way of the levels
  SignalGenerator g(*choice);
  SignalConditions c;
  c.rate_hz = 2e6;
  struct Hop {
    double tuned_hz, offset_hz, counts;  // where the one tone in band lies, and its amplitude
  } hops[] = {{433.8e6, 120000.0, 32768.0 * std::pow(10.0, -30.0 / 20)},
              {868.0e6, 300000.0, 32768.0 * std::pow(10.0, -40.0 / 20)},
              {433.95e6, -30000.0, 32768.0 * std::pow(10.0, -30.0 / 20)}};
  for (const Hop& hop : hops) {
    c.tuned_hz = hop.tuned_hz;
    const auto x = decode(fill(g, c), true);
    EXPECT_NEAR(frequency(x, c.rate_hz), hop.offset_hz, 1.0) << hop.tuned_hz;
    EXPECT_NEAR(std::abs(x[100]), hop.counts, 2.0) << hop.tuned_hz;
  }
  c.tuned_hz = 600e6;  // nothing in band: the floor alone
  const auto x = decode(fill(g, c), true);
  double power = 0.0;
  for (const auto& v : x) power += std::norm(v);
  EXPECT_LT(power / static_cast<double>(x.size()), 1.0);
}

TEST(UsbemuSignal, SceneNames) {
  const auto scene = usbemu::parse_signal("tones:433.92M@-30,1.09G@-35.5,500000k@0");
  ASSERT_TRUE(scene);
  EXPECT_EQ(scene->kind, SignalKind::kScene);
  ASSERT_EQ(scene->tones.size(), 3u);
  EXPECT_EQ(scene->tones[0].rf_hz, 433.92e6);
  EXPECT_EQ(scene->tones[1].rf_hz, 1.09e9);
  EXPECT_EQ(scene->tones[1].dbfs, -35.5);
  EXPECT_EQ(scene->tones[2].rf_hz, 500e6);
  EXPECT_EQ(scene->noise_dbfs, usbemu::kSceneDefaultNoiseDbfs);
  for (const char* bad : {"tones:", "tones:433M", "tones:433M@", "tones:433M@+3", "tones:@-3",
                          "tones:433M@-30,", "tones:-433M@-30", "tones:433X@-30"}) {
    EXPECT_FALSE(usbemu::parse_signal(bad)) << bad;
  }
}

TEST(UsbemuSignal, Names) {
  struct Case {
    const char* text;
    bool valid;
    SignalKind kind;
    double offset;
  } cases[] = {{"tone:100000", true, SignalKind::kTone, 100000},
               {"tone:-2.5e5", true, SignalKind::kTone, -250000},
               {"tone:0", true, SignalKind::kTone, 0},
               {"ook:50000", true, SignalKind::kOok, 50000},
               {"ook:-1.5e3", true, SignalKind::kOok, -1500},
               {"noise", true, SignalKind::kNoise, 0},
               {"silence", true, SignalKind::kSilence, 0},
               {"tone:", false, SignalKind::kTone, 0},
               {"tone:1k", false, SignalKind::kTone, 0},
               {"ook:", false, SignalKind::kTone, 0},
               {"ook", false, SignalKind::kTone, 0},
               {"tone:nan", false, SignalKind::kTone, 0},
               {"Noise", false, SignalKind::kTone, 0},
               {"", false, SignalKind::kTone, 0}};
  for (const Case& c : cases) {
    const auto choice = usbemu::parse_signal(c.text);
    ASSERT_EQ(choice.has_value(), c.valid) << c.text;
    if (!choice) continue;
    EXPECT_EQ(choice->kind, c.kind) << c.text;
    EXPECT_EQ(choice->offset_hz, c.offset) << c.text;
  }
}

}  // namespace
