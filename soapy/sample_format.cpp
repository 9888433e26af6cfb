// CF32 to CS16.
#include "sample_format.h"

#include <cmath>

namespace norva::soapy {

void floats_to_cs16(const float* in, size_t samples, int16_t* out) {
  for (size_t i = 0; i < 2 * samples; ++i) {
    const float scaled = std::nearbyint(in[i] * 32767.0f);
    // NaN compares false both ways and lands on 0.
    out[i] = scaled >= 32767.0f    ? int16_t{32767}
             : scaled <= -32768.0f ? int16_t{-32768}
             : scaled == scaled    ? static_cast<int16_t>(scaled)
                                   : int16_t{0};
  }
}

}  // namespace norva::soapy
