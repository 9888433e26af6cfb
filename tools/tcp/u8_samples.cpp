#include "tools/tcp/u8_samples.h"

namespace norva_tcp {

std::uint8_t to_u8(float x) {
  // In double, 127.5 + 127.5 * x and the + 0.5 are exact for every float x, so truncating
  // the clamped, non-negative value after adding a half is round-half-away-from-zero.
  double v = 127.5 + 127.5 * static_cast<double>(x);
  v = v > 0.0 ? v : 0.0;  // also maps NaN to 0
  v = v < 255.0 ? v : 255.0;
  return static_cast<std::uint8_t>(v + 0.5);
}

void to_u8(std::span<const std::complex<float>> in, std::uint8_t* out) {
  for (const std::complex<float>& s : in) {
    *out++ = to_u8(s.real());
    *out++ = to_u8(s.imag());
  }
}

}  // namespace norva_tcp
