// What the emulated antenna receives: a tone at a radio frequency, on-off-keyed bursts of such
// a carrier, noise or silence, turned into the receivers' raw 14-bit I/Q words at the sample rate
// and tuning the board is set to. A content source for the bulk endpoint of either receiver model.
#pragma once

#include "usbemu/bulk.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace usbemu {

// The signal kinds. Adding one: a value here, its name in parse_signal, one fill function in
// signal.cpp (see SignalGenerator::fill).
enum class SignalKind { kTone, kNoise, kSilence, kOok, kScene };

// One carrier of a scene: at a radio frequency, with its power in dBFS as the libraries'
// floats show it (a complex tone of amplitude 1.0 reads 0 dBFS).
struct SceneTone {
  double rf_hz = 0.0;
  double dbfs = 0.0;
};

// The quietest noise floor a scene can ask for: below it the noise would vanish in the
// rounding to 14-bit counts.
inline constexpr double kSceneDefaultNoiseDbfs = -90.0;

struct SignalChoice {
  SignalChoice() = default;
  SignalChoice(SignalKind k, double offset) : kind(k), offset_hz(offset) {}

  SignalKind kind = SignalKind::kTone;
  // kTone: where the tone lies, in Hz, relative to the frequency the receiver is tuned to
  // when a stream starts (the tone then stays at that radio frequency: a host that retunes
  // while streaming sees it move by the opposite of its retune).
  // kOok: the same for the keyed carrier.
  double offset_hz = 0.0;
  // kScene: carriers fixed in radio frequency, whatever the receiver is tuned or hopped to;
  // each one is rendered while it lies inside the band the rate covers.
  std::vector<SceneTone> tones;
  // kScene: the white-noise floor, total power in dBFS over the whole band.
  double noise_dbfs = kSceneDefaultNoiseDbfs;
};

// "tone:HZ_OFFSET", "ook:HZ_OFFSET" (a decimal number, sign and fraction allowed), "noise",
// "silence", or a scene "tones:RF@DBFS,RF@DBFS,..." (RF a positive number of Hz with an
// optional k, M or G suffix, DBFS a number at most 0); nullopt for anything else. Whether a
// scene fits the converter is scene_clipping's question.
std::optional<SignalChoice> parse_signal(const std::string& text);

// The converter's full scale as the libraries' floats show it: a carrier of 8191 counts per
// lane, the largest that stays inside the 14-bit words on both sides of mid-scale 8192, read
// as counts × 2^-15: 20·log10(8191 / 32768) = −12.042 dBFS (kConverterFullScaleDbfs, rounded
// to thousandths). A scene's levels are in the same dBFS, so −12.05 is the highest carrier
// that fits (over the default floor).
inline constexpr double kConverterFullScaleCounts = 8191.0;
inline constexpr double kConverterFullScaleDbfs = -12.042;

// For a scene whose carriers and noise would clip in the converter (their amplitudes per lane
// and the noise's peak, 2·√3 standard deviations, added up beyond kConverterFullScaleCounts),
// a one-line explanation; nullopt when it fits or is not a scene.
std::optional<std::string> scene_clipping(const SignalChoice& choice);

// Raw amplitudes, in 14-bit counts around mid-scale 8192 (the libraries' floats are counts
// × 2^-15): the tone's amplitude on each lane and the noise's standard deviation per lane.
inline constexpr double kToneAmplitude = 4096.0;  // −18.06 dBFS after conversion
inline constexpr double kNoiseSigma = 1024.0;

// On-off keying (kOok): every kOokPeriodUs a burst of kOokPulses pulses, each the carrier at
// kOokAmplitude for kOokOnUs and then silence (mid-scale) for kOokOffUs; silence for the rest
// of the period (85 ms). The first burst begins with a stream's first sample. Durations are
// counted in samples at the board's set rate (rounded to whole samples), so they hold at any
// rate. The carrier's phase runs on through the silences: every pulse continues the phase of
// one unbroken tone. The level is that of a keyed transmitter close by, about 6 dB above the tone,
// well above the detection levels of OOK pulse detectors, without clipping.
inline constexpr double kOokAmplitude = 8000.0;  // −12.25 dBFS after conversion
inline constexpr int kOokPulses = 10;
inline constexpr double kOokOnUs = 500.0;
inline constexpr double kOokOffUs = 1000.0;
inline constexpr double kOokPeriodUs = 100000.0;

// What the board is set to when a buffer is filled: the model's decoded state.
struct SignalConditions {
  double tuned_hz = 100e6;        // receiver's tuned frequency
  double rate_hz = 25e6;          // sample rate; 0 or less counts as 25 MHz
  bool i_in_even_words = true;    // the in-phase lane the library reads from the even words
  uint16_t first_word_flags = 0;  // OR'd into words 0 and 1 of every buffer (kestrel flags)
  uint64_t stream_starts = 0;     // stream-start commands seen; a change starts a new stream
};

// Fills raw buffers with the signal, sample after sample, keeping phase across buffers.
// One generator per device; not thread-safe (the device's pacer thread is its only caller).
class SignalGenerator {
 public:
  explicit SignalGenerator(SignalChoice choice, uint64_t seed = 1);

  // Fills whole 4-byte samples of `buffer` (a trailing partial sample is left as it is).
  void fill(const SignalConditions& conditions, std::span<uint8_t> buffer);

  // The tone's (or keyed carrier's) frequency relative to the tuning (Hz) after the last fill.
  double tone_baseband_hz() const { return baseband_hz_; }

 private:
  void start_stream(const SignalConditions& conditions);
  void fill_tone(const SignalConditions& c, std::span<uint8_t> buffer, size_t samples);
  void fill_noise(const SignalConditions& c, std::span<uint8_t> buffer, size_t samples);
  void fill_silence(const SignalConditions& c, std::span<uint8_t> buffer, size_t samples);
  void fill_ook(const SignalConditions& c, std::span<uint8_t> buffer, size_t samples);
  void fill_scene(const SignalConditions& c, std::span<uint8_t> buffer, size_t samples);
  // The carrier at tone_rf_hz_; amplitude() is called once per sample, in order, for its
  // level in counts. The phasor runs on across calls.
  // The tone copied from one computed period of its words, when it has a short one; false
  // (nothing filled) otherwise.
  bool fill_from_period(const SignalConditions& c, std::span<uint8_t> buffer, size_t samples);
  template <typename Amplitude>
  void fill_carrier(const SignalConditions& c, std::span<uint8_t> buffer, size_t samples,
                    Amplitude amplitude);
  double gaussian();

  SignalChoice choice_;
  bool started_ = false;
  uint64_t stream_starts_ = 0;
  double tone_rf_hz_ = 0.0;  // the tone's radio frequency, fixed at stream start
  double baseband_hz_ = 0.0;
  double phase_re_ = 1.0, phase_im_ = 0.0;  // the tone's phasor, continuous across buffers
  uint64_t ook_sample_ = 0;                 // kOok: samples into the current period
  // kTone: whole periods of the tone's words (a period of at most kMaxTonePeriod samples) for
  // the offset, rate and lane order they were computed for, and the next sample to copy.
  static constexpr uint64_t kMaxTonePeriod = uint64_t{1} << 18;
  std::vector<uint8_t> period_;
  uint64_t period_rate_ = 0;
  int64_t period_offset_ = 0;
  bool period_i_even_ = true;
  double period_start_angle_ = 0.0;
  uint64_t period_position_ = 0;
  // kScene: each tone's phasor, running on across buffers and hops; the step per sample its
  // table was made for, and the table: cos and sin of 0 to kSceneBlock steps, interleaved.
  static constexpr size_t kSceneBlock = 512;
  std::vector<double> scene_re_, scene_im_;
  std::vector<double> scene_step_;
  std::vector<std::vector<double>> scene_turns_;
  std::vector<double> noise_table_;  // kScene: unit Gaussian values, read from a random start
  uint64_t rng_;
};

// Whether deliveries keep to the sample rate (real time) or go as fast as the emulation can.
enum class SignalPacing { kRealTime, kAsFastAsPossible };

// A bulk source that fills every URB with the generator's signal under the conditions
// `conditions` returns at that moment. With kRealTime it returns a buffer no earlier than its
// last sample would have been taken (counted from the stream's start; a host that falls
// behind is not made up for with a burst). Time is counted buffer by buffer at the rate the
// board is set to while each one fills, so a rate set while streaming paces only what follows
// it. The wait ends early when the URB is cancelled, the device lost or the Testbed torn down
// (wait_until_due), so even a buffer due in hours leaves promptly.
BulkSource signal_source(SignalChoice choice, std::function<SignalConditions()> conditions,
                         SignalPacing pacing = SignalPacing::kRealTime);

}  // namespace usbemu
