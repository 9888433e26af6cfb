/*
 * Converts float I/Q to rtl_tcp bytes, singly via byte_of or in bulk via the chosen vector kernel.
 */
#include "dsp/u8_samples.h"

#include "dsp/sample_kernels.h"
#include "dsp/sample_kernels_vector.h"

namespace norva::dsp {

std::uint8_t to_u8(float x) { return kernel_body::byte_of(x); }

void to_u8(std::span<const std::complex<float>> in, std::uint8_t* out) {
  chosen_kernels().to_bytes(reinterpret_cast<const float*>(in.data()), 2 * in.size(), out);
}

}  // namespace norva::dsp
