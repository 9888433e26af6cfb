/*
 * Generates float test signals: sines and sums of sines, DTMF keys built from a row tone and a
 * column tone, deterministic noise, silence and constants. The block builders are layered on the
 * lower helpers. dtmf_sequence calls dtmf_blocks, which generates a fresh dtmf_key for each block
 * and passes it through scaled_to_level, so every block carries the requested mean-square level on
 * its own.
 */
#include "signal_gen.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

namespace testaudio {

Samples sine(double freq_hz, double amplitude, double rate_hz, std::size_t n, std::size_t start) {
  Samples out(n);
  // Phase step per sample in radians; `start` offsets the index so that a later call continues the
  // same waveform.
  const double w = 2.0 * std::numbers::pi * freq_hz / rate_hz;
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = static_cast<float>(amplitude * std::sin(w * static_cast<double>(i + start)));
  }
  return out;
}

Samples two_tones(double f1_hz, double f2_hz, double amplitude, double rate_hz, std::size_t n) {
  Samples a = sine(f1_hz, amplitude, rate_hz, n);
  const Samples b = sine(f2_hz, amplitude, rate_hz, n);
  for (std::size_t i = 0; i < n; ++i) a[i] += b[i];
  return a;
}

Samples dtmf_key(char key, double amplitude, double rate_hz, std::size_t n) {
  static constexpr char kKeys[] = "123A456B789C*0#D";
  static constexpr double kRows[] = {697.0, 770.0, 852.0, 941.0};
  static constexpr double kCols[] = {1209.0, 1336.0, 1477.0, 1633.0};
  const char* at = std::strchr(kKeys, key);
  // strchr would also find the string's terminating NUL, so '\0' has to be rejected explicitly.
  if (at == nullptr || key == '\0') throw std::invalid_argument("not a DTMF key");
  const auto index = static_cast<std::size_t>(at - kKeys);
  // Position in the table gives row index/4 and column index%4, e.g. '9' at 10 gives 852 Hz and
  // 1477 Hz.
  return two_tones(kRows[index / 4], kCols[index % 4], amplitude, rate_hz, n);
}

Samples silence(std::size_t n) { return Samples(n, 0.0f); }

Samples noise(double amplitude, std::size_t n, std::uint64_t seed) {
  Samples out(n);
  // A seed of 0 still starts from state 1; the same seed gives the same samples on every call.
  std::uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i < n; ++i) {
    // Xorshift steps advance the 64-bit state; the shifted state is then scaled into [0, 1) and
    // mapped to [-1, 1).
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    const double u = static_cast<double>(s >> 11) / 9007199254740992.0;  // [0, 1)
    out[i] = static_cast<float>(amplitude * (2.0 * u - 1.0));
  }
  return out;
}

Samples constant(float value, std::size_t n) { return Samples(n, value); }

void append(Samples& a, const Samples& b) { a.insert(a.end(), b.begin(), b.end()); }

Samples scaled_to_level(Samples s, double level_db) {
  double energy = 0.0;
  for (const float x : s) energy += static_cast<double>(x) * static_cast<double>(x);
  // Empty or all-zero input comes back unchanged, which also avoids dividing by a zero mean
  // square.
  if (s.empty() || energy == 0.0) return s;
  const double mean_square = energy / static_cast<double>(s.size());
  // Gain is the square root of target power over measured power: a unit sine has mean square 0.5,
  // so -20 dB gives sqrt(0.01/0.5) ≈ 0.141.
  const double gain = std::sqrt(std::pow(10.0, level_db / 10.0) / mean_square);
  for (float& x : s) x = static_cast<float>(static_cast<double>(x) * gain);
  return s;
}

Samples dtmf_blocks(char key, double level_db, double rate_hz, std::size_t block_len,
                    std::size_t count) {
  Samples out;
  for (std::size_t b = 0; b < count; ++b) {
    // The 0.25 amplitude is cancelled by the scaling; each block restarts at phase zero, so blocks
    // may join with a phase jump.
    append(out, scaled_to_level(dtmf_key(key, 0.25, rate_hz, block_len), level_db));
  }
  return out;
}

Samples dtmf_sequence(const char* keys, double level_db, double rate_hz, std::size_t block_len,
                      std::size_t key_blocks, std::size_t gap_blocks) {
  Samples out;
  for (const char* k = keys; *k != '\0'; ++k) {
    append(out, dtmf_blocks(*k, level_db, rate_hz, block_len, key_blocks));
    // Every key, the last included, is followed by its gap, so the output ends in gap_blocks
    // blocks of silence.
    append(out, silence(block_len * gap_blocks));
  }
  return out;
}

}  // namespace testaudio
