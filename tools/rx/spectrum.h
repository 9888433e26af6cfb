// The averaged power spectrum of a recording (FFTW3), its peak, and its SVG picture.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace norva::rx {

inline constexpr size_t kSpectrumBins = 4096;

class Spectrum {
 public:
  Spectrum();
  ~Spectrum();
  Spectrum(const Spectrum&) = delete;
  Spectrum& operator=(const Spectrum&) = delete;

  // Adds the power spectra of up to `max_blocks` whole blocks of kSpectrumBins samples
  // taken from the start of `samples` (interleaved I/Q floats).
  void add(const float* iq, size_t samples, size_t max_blocks = 16);
  size_t blocks() const { return blocks_; }

  // Averaged power per bin in dBFS (a full-scale complex tone reads 0 dBFS), ordered from
  // −rate/2 to +rate/2 (bin kSpectrumBins/2 is the tuned frequency).
  std::vector<double> dbfs() const;

 private:
  struct Plan;
  Plan* plan_;
  std::vector<double> power_;
  std::vector<float> window_;
  double window_sum_ = 0.0;
  size_t blocks_ = 0;
};

struct Peak {
  double offset_hz = 0.0;  // from the tuned frequency
  double dbfs = 0.0;
};

// The strongest bin, refined between its neighbours (parabola through the three dB values).
Peak find_peak(const std::vector<double>& dbfs, double rate_hz);

// An SVG picture of the spectrum: dBFS over the frequency offset in Hz from `center_hz`.
std::string spectrum_svg(const std::vector<double>& dbfs, double center_hz, double rate_hz,
                         const Peak& peak);

}  // namespace norva::rx
