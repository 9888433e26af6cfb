// The stream formats the module offers and the one conversion it does: the libraries deliver
// CF32 (float I/Q); CS16 is that scaled by 32767, rounded to nearest and limited to the int16
// range, the same scaling the suite's recording tool uses for its cs16 files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace norva::soapy {

enum class SampleFormat { kCF32, kCS16 };

// Bytes per complex sample.
constexpr size_t element_bytes(SampleFormat f) { return f == SampleFormat::kCF32 ? 8 : 4; }

// Converts `samples` complex samples of interleaved floats to interleaved int16.
void floats_to_cs16(const float* in, size_t samples, int16_t* out);

}  // namespace norva::soapy
