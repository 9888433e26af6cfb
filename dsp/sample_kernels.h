// The server's two sample loops, each built as named variants beside a plain reference:
// - the polyphase filter: for each output, the dot product of one phase's taps (each doubled,
//   for the I and Q of a sample) with a window of interleaved complex samples;
// - the 8-bit conversion: byte = clamp(round(127.5 + 127.5 * x), 0, 255), halves rounded away
//   from zero, NaN to 0.
// Every variant this processor can run is listed, so the tests check each against the
// reference on every machine, not only the one the server picks (the first of the list).
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace norva::dsp {

// One run of the polyphase loop over the samples at hand. Output n stands at input time
// n * decim / interp; `next` is the index of the next output's newest input sample and
// `fraction` how far past it the output stands, in 1/interp of a sample. An output takes the
// phase nearest its time (of phase_count per input sample; the last rounds up onto the next
// sample): the sum over k < 2 * taps of phase[k] * window[k], the even k into the real part,
// the odd into the imaginary part, with the window ending at its newest sample.
struct PolyphaseRun {
  const std::vector<float>* phases;  // phase_count of them, 2 * taps floats each
  unsigned phase_count;
  std::size_t taps;
  std::uint64_t interp, decim;
  const std::complex<float>* samples;  // taps - 1 before `next` are there
  std::size_t count;                   // samples available
  std::size_t next;                    // in and out
  std::uint64_t fraction;              // in and out
  std::complex<float>* out;            // room for every output the samples complete
};
// Returns how many outputs were written. Variants may add in another order (float sums
// differ in the last bits).
using FilterKernel = std::size_t (*)(PolyphaseRun& run);
// Converts n floats into n bytes; every variant gives exactly the reference's bytes.
using ByteKernel = void (*)(const float* in, std::size_t n, std::uint8_t* out);

struct SampleKernels {
  const char* name;  // "avx2", "vector", "reference"
  FilterKernel filter;
  ByteKernel to_bytes;
};

// Every variant this processor can run, fastest first; the server uses the first.
std::span<const SampleKernels> sample_kernels();
const SampleKernels& chosen_kernels();

// The plain evaluation, one term after another in index order.
namespace reference {
std::size_t filter(PolyphaseRun& run);
void to_bytes(const float* in, std::size_t n, std::uint8_t* out);
}  // namespace reference

// Vector types of the compiler for the processor's baseline (SSE2 on x86-64).
namespace vector {
std::size_t filter(PolyphaseRun& run);
void to_bytes(const float* in, std::size_t n, std::uint8_t* out);
}  // namespace vector

#if defined(__x86_64__)
// The same vector code built for AVX2 (listed only where the processor has it).
namespace avx2 {
std::size_t filter(PolyphaseRun& run);
void to_bytes(const float* in, std::size_t n, std::uint8_t* out);
}  // namespace avx2
#endif

}  // namespace norva::dsp
