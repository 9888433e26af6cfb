// The vector sample loops built for AVX2; called only where the processor has it.
#include "dsp/sample_kernels.h"

#if defined(__x86_64__)
#include "dsp/sample_kernels_vector.h"

namespace norva::dsp::avx2 {

__attribute__((target("avx2"))) std::size_t filter(PolyphaseRun& run) {
  return kernel_body::filter(run, kernel_body::VectorDot{});
}

__attribute__((target("avx2"))) void to_bytes(const float* in, std::size_t n, std::uint8_t* out) {
  kernel_body::to_bytes(in, n, out);
}

}  // namespace norva::dsp::avx2
#endif
