// Conversion of raw receiver buffers (pairs of 14-bit little-endian words) into interleaved
// single-precision I/Q, with a running DC estimate per lane and a gain correction of lane 1
// measured from the two raw channels' amplitudes (calibration).
//
// Both receiver libraries use this arithmetic; they differ only in the calibration's
// smoothing factor, which is a parameter. Every value must equal the plain step-by-step
// evaluation in single precision bit for bit, so the fast kernels keep the exact order of
// operations of the reference ones (the project compiles with -ffp-contract=off).
#pragma once

#include <cstdint>
#include <span>

// Advanced SIMD on 64-bit ARM (always present there); the kernel reads the raw words in
// place, so little-endian only.
#if defined(__aarch64__) && defined(__ARM_NEON) && defined(__BYTE_ORDER__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define NORVA_CONVERSION_HAS_NEON 1
#else
#define NORVA_CONVERSION_HAS_NEON 0
#endif

namespace norva::common {

// Per-record conversion state. The pointers lead to the record's own two-element arrays, so
// the kernels update the record in place.
struct ConversionState {
  float* dc_estimate;        // running DC estimate of lane 0 and lane 1
  float* amplitude_average;  // smoothed mean absolute deviation of even [0] and odd [1] words
  float* lane_scale;         // output scale of lane 0 and lane 1
  int direct_sampling;       // non-zero: fixed scales, swapped order, no calibration
  int iq_order;              // 1: lane 0 from the even words; anything else: from the odd words
};

inline constexpr float kDcFactor = 0.0004f;
inline constexpr float kFullScale = 1.0f / 32768.0f;  // 2^-15
inline constexpr float kRatioLow = 0.625f;
inline constexpr float kRatioHigh = 1.6f;
inline constexpr float kClassicCalibrationFactor = 0.001f;
inline constexpr float kKestrelCalibrationFactor = 0.0001f;
inline constexpr uint64_t kBlockBytes = 16;  // four complex samples, eight words

// Updates amplitude_average and possibly lane_scale[1] from the first `bytes` bytes of raw.
void calibrate(ConversionState& state, const void* raw, uint64_t bytes, float smoothing);

// Calibrates on the first sixteenth of the buffer (unless direct sampling), then converts
// bytes / 16 whole blocks into out (bytes / 2 floats).
void convert(ConversionState& state, const void* raw, uint64_t bytes, float* out, float smoothing);

// The kernels behind calibrate and convert, each a complete implementation under its own name.
// All that this processor can run are built, so each is checked against the reference here.
namespace portable {  // scalar operations, any processor
void calibrate(ConversionState& state, const void* raw, uint64_t bytes, float smoothing);
void convert(ConversionState& state, const void* raw, uint64_t bytes, float* out, float smoothing);
}  // namespace portable

#if defined(__SSE2__)
namespace sse2 {  // both lanes in one SSE register; the library's choice where available
void calibrate(ConversionState& state, const void* raw, uint64_t bytes, float smoothing);
void convert(ConversionState& state, const void* raw, uint64_t bytes, float* out, float smoothing);
}  // namespace sse2
#endif

#if NORVA_CONVERSION_HAS_NEON
namespace neon {  // both lanes in one NEON register; the library's choice on 64-bit ARM
void calibrate(ConversionState& state, const void* raw, uint64_t bytes, float smoothing);
void convert(ConversionState& state, const void* raw, uint64_t bytes, float* out, float smoothing);
}  // namespace neon
#endif

// One kernel by name, for walking all of them.
struct ConversionKernel {
  const char* name;  // "sse2", "neon", "portable"
  void (*calibrate)(ConversionState& state, const void* raw, uint64_t bytes, float smoothing);
  void (*convert)(ConversionState& state, const void* raw, uint64_t bytes, float* out,
                  float smoothing);
};

// Every kernel built for this processor, the one calibrate and convert use first.
std::span<const ConversionKernel> conversion_kernels();

// The plain, step-by-step evaluation the fast kernels are checked against.
namespace reference {
void calibrate(ConversionState& state, const void* raw, uint64_t bytes, float smoothing);
void convert(ConversionState& state, const void* raw, uint64_t bytes, float* out, float smoothing);
}  // namespace reference

// Builds the state view of any device record that carries the conversion fields under their
// usual names (both receiver records do).
template <class Record>
ConversionState conversion_state_of(Record& rec) {
  return ConversionState{rec.dc_estimate, rec.amplitude_average, rec.lane_scale,
                         rec.direct_sampling, rec.iq_order};
}

}  // namespace norva::common
