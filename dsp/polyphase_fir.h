// Resampling by interp/decim with a real prototype filter in polyphase form: only the outputs
// kept are computed, each from the taps of one phase that meet input samples.
//
// Output n stands at input time n * decim / interp, tracked exactly in integers, so the output
// rate is exactly interp/decim times the input rate. The prototype runs at `phases` times the
// input rate; an output takes the phase nearest its time. With phases == interp that is exact
// (the plain rational resampler); with fewer phases than interp (ratios without small
// numbers) the time is rounded to 1/phases of an input sample. The taps come from
// filter_design; the dot products run in the fastest sample kernel the processor has.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dsp/sample_kernels.h"

namespace norva::dsp {

class PolyphaseFir {
 public:
  // `prototype`: phases * m taps at `phases` times the input rate, scaled here to gain 1 at DC
  // (the taps are scaled by phases / sum).
  PolyphaseFir(unsigned phases, std::uint64_t interp, std::uint64_t decim,
               std::span<const float> prototype, FilterKernel kernel = chosen_kernels().filter);
  // The exact rational resampler: one phase per step of 1/interp.
  PolyphaseFir(unsigned interp, unsigned decim, std::span<const float> prototype)
      : PolyphaseFir(interp, interp, decim, prototype) {}

  // Appends the outputs that `in` completes; state carries over between calls. Allocates
  // only while the input grows beyond the longest seen so far.
  void process(std::span<const std::complex<float>> in, std::vector<std::complex<float>>& out);

  // Coefficients stored (per phase, padded), a measure of the design's size.
  std::size_t coefficients() const { return phases_.size() * taps_per_phase_; }
  std::size_t taps_per_phase() const { return taps_per_phase_; }

 private:
  unsigned phase_count_;
  std::uint64_t interp_, decim_;
  std::size_t taps_per_phase_;
  FilterKernel kernel_;
  // Per phase, taps reversed and each doubled (for the I and Q of a sample).
  std::vector<std::vector<float>> phases_;
  std::vector<std::complex<float>> history_;  // the last samples, then the new ones
  std::size_t next_input_ = 0;  // index in history_ of the next output's newest sample
  std::uint64_t fraction_ = 0;  // and how far past it the output stands, in 1/interp
};

}  // namespace norva::dsp
