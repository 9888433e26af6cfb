// The vector bodies of the sample loops, inlined into each variant's own build (baseline and
// AVX2), so the compiler uses that variant's instruction set throughout.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>

#include "dsp/sample_kernels.h"

namespace norva::dsp::kernel_body {

using v8sf = float __attribute__((vector_size(32)));
using v4sf = float __attribute__((vector_size(16)));
using v4df = double __attribute__((vector_size(32)));
using v4si = std::int32_t __attribute__((vector_size(16)));

// Two accumulators of eight floats over 16 floats a step, then the tail one pair at a time.
[[gnu::always_inline]] inline std::complex<float> dot(const float* taps, const float* samples,
                                                      std::size_t n) {
  v8sf acc0{}, acc1{};
  std::size_t k = 0;
  const std::size_t floats = 2 * n;
  for (; k + 16 <= floats; k += 16) {
    v8sf t0, s0, t1, s1;
    __builtin_memcpy(&t0, taps + k, sizeof t0);
    __builtin_memcpy(&s0, samples + k, sizeof s0);
    __builtin_memcpy(&t1, taps + k + 8, sizeof t1);
    __builtin_memcpy(&s1, samples + k + 8, sizeof s1);
    acc0 += t0 * s0;
    acc1 += t1 * s1;
  }
  acc0 += acc1;
  float re = acc0[0] + acc0[2] + acc0[4] + acc0[6];
  float im = acc0[1] + acc0[3] + acc0[5] + acc0[7];
  for (; k < floats; k += 2) {
    re += taps[k] * samples[k];
    im += taps[k + 1] * samples[k + 1];
  }
  return {re, im};
}

struct VectorDot {
  [[gnu::always_inline]] std::complex<float> operator()(const float* taps, const float* samples,
                                                        std::size_t n) const {
    return dot(taps, samples, n);
  }
};

// The polyphase loop with `dot` inlined into it, so the whole loop is built for the
// caller's instruction set.
template <typename Dot>
[[gnu::always_inline]] inline std::size_t filter(PolyphaseRun& r, Dot dot) {
  const std::uint64_t whole = r.decim / r.interp, rest = r.decim % r.interp;
  const std::uint64_t half = r.interp / 2;
  const bool exact = r.phase_count == r.interp;  // the phase is the fraction itself
  const float* samples = reinterpret_cast<const float*>(r.samples);
  std::complex<float>* o = r.out;
  std::size_t next = r.next;
  std::uint64_t fraction = r.fraction;
  for (;;) {
    std::size_t newest = next;
    std::uint64_t phase = exact ? fraction : (fraction * r.phase_count + half) / r.interp;
    if (phase == r.phase_count) {
      phase = 0;
      ++newest;
    }
    if (newest >= r.count) break;
    *o++ = dot(r.phases[phase].data(), samples + 2 * (newest + 1 - r.taps), r.taps);
    next += whole;
    fraction += rest;
    if (fraction >= r.interp) {
      fraction -= r.interp;
      ++next;
    }
  }
  r.next = next;
  r.fraction = fraction;
  return static_cast<std::size_t>(o - r.out);
}

// One byte: in double, 127.5 + 127.5 * x and the + 0.5 are exact for every float x, so
// truncating the clamped, non-negative value after adding a half rounds halves away from zero.
[[gnu::always_inline]] inline std::uint8_t byte_of(float x) {
  double v = 127.5 + 127.5 * static_cast<double>(x);
  v = v > 0.0 ? v : 0.0;  // also maps NaN to 0
  v = v < 255.0 ? v : 255.0;
  return static_cast<std::uint8_t>(static_cast<int>(v + 0.5));
}

// byte_of on four floats at once, the same steps in the same order: each lane is exactly the
// scalar result (the comparisons map NaN to 0 as there).
[[gnu::always_inline]] inline v4si bytes_of(v4sf x) {
  v4df v = 127.5 + 127.5 * __builtin_convertvector(x, v4df);
  const v4df zero = {0.0, 0.0, 0.0, 0.0}, top = {255.0, 255.0, 255.0, 255.0};
  v = v > zero ? v : zero;
  v = v < top ? v : top;
  return __builtin_convertvector(v + 0.5, v4si);
}

[[gnu::always_inline]] inline void to_bytes(const float* in, std::size_t n, std::uint8_t* out) {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    v4sf x;
    __builtin_memcpy(&x, in + i, sizeof x);
    const v4si b = bytes_of(x);
    for (int k = 0; k < 4; ++k) out[i + k] = static_cast<std::uint8_t>(b[k]);
  }
  for (; i < n; ++i) out[i] = byte_of(in[i]);
}

}  // namespace norva::dsp::kernel_body
