// Conversion of float I/Q into the 8-bit unsigned I/Q bytes rtl_tcp clients read:
// byte = clamp(round(127.5 + 127.5 * x), 0, 255), halves rounded away from zero.
#pragma once

#include <complex>
#include <cstdint>
#include <span>

namespace norva::dsp {

std::uint8_t to_u8(float x);

// Writes 2 * in.size() bytes (I then Q per sample) to out.
void to_u8(std::span<const std::complex<float>> in, std::uint8_t* out);

}  // namespace norva::dsp
