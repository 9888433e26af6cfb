#include "signal_gen.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

namespace testaudio {

Samples sine(double freq_hz, double amplitude, double rate_hz, std::size_t n, std::size_t start) {
  Samples out(n);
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
  if (at == nullptr || key == '\0') throw std::invalid_argument("not a DTMF key");
  const auto index = static_cast<std::size_t>(at - kKeys);
  return two_tones(kRows[index / 4], kCols[index % 4], amplitude, rate_hz, n);
}

Samples silence(std::size_t n) { return Samples(n, 0.0f); }

Samples noise(double amplitude, std::size_t n, std::uint64_t seed) {
  Samples out(n);
  std::uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i < n; ++i) {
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

Samples dtmf_sequence(const char* keys, double amplitude, double rate_hz, std::size_t key_samples,
                      std::size_t gap_samples) {
  Samples out;
  for (const char* k = keys; *k != '\0'; ++k) {
    append(out, dtmf_key(*k, amplitude, rate_hz, key_samples));
    append(out, silence(gap_samples));
  }
  return out;
}

}  // namespace testaudio
