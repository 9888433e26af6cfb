#include "tools/tcp/u8_samples.h"

namespace norva_tcp {

namespace {

// Built for AVX2 and for the baseline, the loader picking what the processor has; not under
// ThreadSanitizer, whose runtime is not up yet when the loader runs the picker.
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define NORVA_TCP_U8_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define NORVA_TCP_U8_CLONES
#endif

[[gnu::always_inline]] inline std::uint8_t byte_of(float x) {
  // In double, 127.5 + 127.5 * x and the + 0.5 are exact for every float x, so truncating
  // the clamped, non-negative value after adding a half is round-half-away-from-zero.
  double v = 127.5 + 127.5 * static_cast<double>(x);
  v = v > 0.0 ? v : 0.0;  // also maps NaN to 0
  v = v < 255.0 ? v : 255.0;
  return static_cast<std::uint8_t>(static_cast<int>(v + 0.5));
}

// One flat loop over the interleaved floats, which the compiler turns into vector code.
NORVA_TCP_U8_CLONES void floats_to_u8(const float* in, std::size_t n, std::uint8_t* out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = byte_of(in[i]);
}

}  // namespace

std::uint8_t to_u8(float x) { return byte_of(x); }

void to_u8(std::span<const std::complex<float>> in, std::uint8_t* out) {
  floats_to_u8(reinterpret_cast<const float*>(in.data()), 2 * in.size(), out);
}

}  // namespace norva_tcp
