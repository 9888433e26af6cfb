// The library's choice of conversion kernel: SSE2 where the compiler targets it (always on
// x86-64), NEON on 64-bit ARM, the portable kernel elsewhere. Every kernel the processor can
// run is built, so the tests compare each with the reference.
#include "sample_conversion.h"

namespace norva::common {

#if defined(__SSE2__)
namespace chosen = sse2;
#elif NORVA_CONVERSION_HAS_NEON
namespace chosen = neon;
#else
namespace chosen = portable;
#endif

void calibrate(ConversionState& state, const void* raw, uint64_t bytes, float smoothing) {
  chosen::calibrate(state, raw, bytes, smoothing);
}

void convert(ConversionState& state, const void* raw, uint64_t bytes, float* out, float smoothing) {
  chosen::convert(state, raw, bytes, out, smoothing);
}

std::span<const ConversionKernel> conversion_kernels() {
  static constexpr ConversionKernel kKernels[] = {
#if defined(__SSE2__)
    {"sse2", sse2::calibrate, sse2::convert},
#endif
#if NORVA_CONVERSION_HAS_NEON
    {"neon", neon::calibrate, neon::convert},
#endif
    {"portable", portable::calibrate, portable::convert},
  };
  return kKernels;
}

}  // namespace norva::common
