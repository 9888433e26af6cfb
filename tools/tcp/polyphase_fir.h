// Exact rational resampling by interp/decim with a real prototype filter: the polyphase form
// that computes only the outputs kept and only the taps that meet input samples. The taps come
// from liquid-dsp's filter design; this runs them with dot products over contiguous complex
// samples, which the compiler turns into vector instructions (liquid-dsp as packaged runs its
// filters in plain scalar code, several times slower).
#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace norva_tcp {

class PolyphaseFir {
 public:
  // `prototype`: 2 * interp * m taps at interp times the input rate, gain 1 at DC after
  // this class's scaling (the taps are scaled by interp / sum).
  PolyphaseFir(unsigned interp, unsigned decim, std::span<const float> prototype);

  // Appends the outputs that `in` completes; state carries over between calls.
  void process(std::span<const std::complex<float>> in, std::vector<std::complex<float>>& out);

 private:
  unsigned interp_, decim_, taps_per_phase_;
  // Per phase, taps reversed and each doubled (for the I and Q of a sample).
  std::vector<std::vector<float>> phases_;
  std::vector<std::complex<float>> history_;  // the last samples, then the new ones
  std::size_t next_input_ = 0;  // index in history_ of the next output's newest sample
  unsigned phase_ = 0;
};

}  // namespace norva_tcp
