#include "tools/tcp/u8_samples.h"

#include "tools/tcp/kernel_clones.h"

#include <cstdint>

namespace norva_tcp {

namespace {

[[gnu::always_inline]] inline std::uint8_t byte_of(float x) {
  // In double, 127.5 + 127.5 * x and the + 0.5 are exact for every float x, so truncating
  // the clamped, non-negative value after adding a half is round-half-away-from-zero.
  double v = 127.5 + 127.5 * static_cast<double>(x);
  v = v > 0.0 ? v : 0.0;  // also maps NaN to 0
  v = v < 255.0 ? v : 255.0;
  return static_cast<std::uint8_t>(static_cast<int>(v + 0.5));
}

using v4sf = float __attribute__((vector_size(16)));
using v4df = double __attribute__((vector_size(32)));
using v4si = std::int32_t __attribute__((vector_size(16)));

// byte_of on four floats at once, the same steps in the same order: each lane is exactly the
// scalar result (the comparisons map NaN to 0 as there).
[[gnu::always_inline]] inline v4si bytes_of(v4sf x) {
  v4df v = 127.5 + 127.5 * __builtin_convertvector(x, v4df);
  const v4df zero = {0.0, 0.0, 0.0, 0.0}, top = {255.0, 255.0, 255.0, 255.0};
  v = v > zero ? v : zero;
  v = v < top ? v : top;
  return __builtin_convertvector(v + 0.5, v4si);
}

// The interleaved floats four at a time, the rest one by one.
NORVA_TCP_KERNEL_CLONES void floats_to_u8(const float* in, std::size_t n, std::uint8_t* out) {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    v4sf x;
    __builtin_memcpy(&x, in + i, sizeof x);
    const v4si b = bytes_of(x);
    for (int k = 0; k < 4; ++k) out[i + k] = static_cast<std::uint8_t>(b[k]);
  }
  for (; i < n; ++i) out[i] = byte_of(in[i]);
}

}  // namespace

std::uint8_t to_u8(float x) { return byte_of(x); }

void to_u8(std::span<const std::complex<float>> in, std::uint8_t* out) {
  floats_to_u8(reinterpret_cast<const float*>(in.data()), 2 * in.size(), out);
}

}  // namespace norva_tcp
