// Averaged power spectra with FFTW3: a Hann window, power averaged over whole blocks of N
// samples, read out in dBFS (a complex tone of amplitude 1.0 reads 0 dBFS in its bin).
#pragma once

#include <cstddef>
#include <vector>

namespace norva::sweep {

class PowerSpectrum {
 public:
  explicit PowerSpectrum(std::size_t fft_size);
  ~PowerSpectrum();
  PowerSpectrum(const PowerSpectrum&) = delete;
  PowerSpectrum& operator=(const PowerSpectrum&) = delete;

  std::size_t size() const { return size_; }
  // Adds the power spectrum of one block of size() complex samples (interleaved I/Q).
  void add_block(const float* iq);
  std::size_t blocks() const { return blocks_; }
  // The average power of FFT bin k in dBFS; -200 when nothing was added.
  double dbfs(std::size_t k) const;
  void clear();

 private:
  struct Plan;
  std::size_t size_;
  Plan* plan_;
  std::vector<double> power_;
  std::vector<float> window_;
  double scale_ = 1.0;  // 1 / (sum of the window)², so a full-scale tone reads 1
  std::size_t blocks_ = 0;
};

}  // namespace norva::sweep
