// The reference and baseline vector variants of the sample loops, and the list of what this
// processor can run.
#include "dsp/sample_kernels.h"

#include "dsp/sample_kernels_vector.h"

namespace norva::dsp {

namespace reference {

std::size_t filter(PolyphaseRun& run) {
  return kernel_body::filter(run, [](const float* taps, const float* samples, std::size_t n) {
    float re = 0.0f, im = 0.0f;
    for (std::size_t k = 0; k < 2 * n; k += 2) {
      re += taps[k] * samples[k];
      im += taps[k + 1] * samples[k + 1];
    }
    return std::complex<float>(re, im);
  });
}

void to_bytes(const float* in, std::size_t n, std::uint8_t* out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = kernel_body::byte_of(in[i]);
}

}  // namespace reference

namespace vector {

// Shares kernel_body's loop with the reference and only swaps in the vector dot product.
std::size_t filter(PolyphaseRun& run) { return kernel_body::filter(run, kernel_body::VectorDot{}); }

void to_bytes(const float* in, std::size_t n, std::uint8_t* out) {
  kernel_body::to_bytes(in, n, out);
}

}  // namespace vector

namespace {

std::span<const SampleKernels> runnable() {
  // Fastest first, because chosen_kernels() takes the front entry; the reference entry is always
  // last.
  static const SampleKernels kAll[] = {
#if defined(__x86_64__)
    {"avx2", avx2::filter, avx2::to_bytes},
#endif
    {"vector", vector::filter, vector::to_bytes},
    {"reference", reference::filter, reference::to_bytes},
  };
  std::span<const SampleKernels> all(kAll);
#if defined(__x86_64__)
  // Checked at run time: without AVX2 the first entry is dropped, so "vector" comes first.
  if (!__builtin_cpu_supports("avx2")) all = all.subspan(1);
#endif
  return all;
}

}  // namespace

std::span<const SampleKernels> sample_kernels() {
  // A static local, so the processor check runs once, on the first call, and C++ guarantees its
  // initialisation is thread-safe.
  static const std::span<const SampleKernels> kRunnable = runnable();
  return kRunnable;
}

const SampleKernels& chosen_kernels() { return sample_kernels().front(); }

}  // namespace norva::dsp
