/*
 * Averages windowed FFT power spectra of a recording with FFTW3 and turns them into a dBFS curve,
 * its peak and an SVG picture. A Spectrum owns one FFTW plan with its buffers; add runs it on each
 * whole block and sums the power per bin, and dbfs divides out the window gain and block count and
 * reorders the bins. find_peak and spectrum_svg work only on that dBFS vector, both taking bin n/2
 * as the tuned frequency.
 */
#include "spectrum.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace norva::rx {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kFloorDb = -160.0;
}  // namespace

struct Spectrum::Plan {
  fftwf_complex* in = nullptr;
  fftwf_complex* out = nullptr;
  fftwf_plan plan = nullptr;
};

Spectrum::Spectrum() : plan_(new Plan), power_(kSpectrumBins, 0.0), window_(kSpectrumBins) {
  plan_->in = fftwf_alloc_complex(kSpectrumBins);
  plan_->out = fftwf_alloc_complex(kSpectrumBins);
  // FFTW_ESTIMATE builds the plan without trial transforms, which would overwrite the buffers.
  plan_->plan = fftwf_plan_dft_1d(static_cast<int>(kSpectrumBins), plan_->in, plan_->out,
                                  FFTW_FORWARD, FFTW_ESTIMATE);
  // Hann window: side lobes low enough to show a tone clearly above noise.
  for (size_t k = 0; k < kSpectrumBins; ++k) {
    window_[k] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(k) /
                                                         static_cast<double>(kSpectrumBins)));
    // For this periodic Hann window of 4096 points the sum is 2048, the amplitude gain that dbfs
    // divides out.
    window_sum_ += window_[k];
  }
}

Spectrum::~Spectrum() {
  fftwf_destroy_plan(plan_->plan);
  fftwf_free(plan_->in);
  fftwf_free(plan_->out);
  delete plan_;
}

void Spectrum::add(const float* iq, size_t samples, size_t max_blocks) {
  // Only whole blocks are used: 10000 samples give two blocks (8192 samples) and the last 1808 are
  // ignored; fewer than 4096 samples add nothing.
  for (size_t b = 0; b < max_blocks && (b + 1) * kSpectrumBins <= samples; ++b) {
    const float* block = iq + 2 * b * kSpectrumBins;
    for (size_t k = 0; k < kSpectrumBins; ++k) {
      plan_->in[k][0] = block[2 * k] * window_[k];
      plan_->in[k][1] = block[2 * k + 1] * window_[k];
    }
    fftwf_execute(plan_->plan);
    for (size_t k = 0; k < kSpectrumBins; ++k) {
      const double re = plan_->out[k][0], im = plan_->out[k][1];
      power_[k] += re * re + im * im;
    }
    ++blocks_;
  }
}

std::vector<double> Spectrum::dbfs() const {
  std::vector<double> out(kSpectrumBins, kFloorDb);
  if (blocks_ == 0) return out;
  // A full-scale complex tone centred on a bin sums to window_sum there, so its power per block is
  // window_sum squared and it reads 0 dBFS.
  const double norm = window_sum_ * window_sum_ * static_cast<double>(blocks_);
  for (size_t k = 0; k < kSpectrumBins; ++k) {
    // Bin k of the FFT is frequency k (k < N/2) or k − N: shift so that −rate/2 comes first.
    const size_t from = (k + kSpectrumBins / 2) % kSpectrumBins;
    const double p = power_[from] / norm;
    // Zero power and anything below −160 dB both read the floor, which also fills every bin before
    // the first block.
    out[k] = p > 0.0 ? std::max(kFloorDb, 10.0 * std::log10(p)) : kFloorDb;
  }
  return out;
}

Peak find_peak(const std::vector<double>& dbfs, double rate_hz) {
  Peak peak;
  if (dbfs.empty()) return peak;
  const size_t n = dbfs.size();
  const size_t k = static_cast<size_t>(std::max_element(dbfs.begin(), dbfs.end()) - dbfs.begin());
  double delta = 0.0;
  // The first and last bins have one neighbour only and keep delta 0.
  if (k > 0 && k + 1 < n) {
    const double a = dbfs[k - 1], b = dbfs[k], c = dbfs[k + 1];
    const double denom = a - 2.0 * b + c;
    // Vertex of the parabola; a negative denominator means the top bin stands above the mean of
    // its neighbours. E.g. a=−10, b=−4, c=−7 give denom −9 and delta 0.17 bin; a flat top (denom
    // 0) keeps delta 0.
    if (denom < 0.0) delta = std::clamp(0.5 * (a - c) / denom, -0.5, 0.5);
  }
  const double bin_hz = rate_hz / static_cast<double>(n);
  // Bin n/2 is offset 0: at 2 MHz over 4096 bins one bin is about 488 Hz, so bin 2148 with delta
  // 0.17 lies about 48.9 kHz above the tuned frequency.
  peak.offset_hz = (static_cast<double>(k) + delta - static_cast<double>(n / 2)) * bin_hz;
  peak.dbfs = dbfs[k];
  return peak;
}

std::string spectrum_svg(const std::vector<double>& dbfs, double center_hz, double rate_hz,
                         const Peak& peak) {
  constexpr double kWidth = 900, kHeight = 480;
  constexpr double kLeft = 70, kRight = 20, kTop = 40, kBottom = 60;
  constexpr double kTopDb = 0.0, kBottomDb = -140.0;
  const double plot_w = kWidth - kLeft - kRight, plot_h = kHeight - kTop - kBottom;
  auto x_of = [&](double offset_hz) { return kLeft + (offset_hz / rate_hz + 0.5) * plot_w; };
  auto y_of = [&](double db) {
    // Clamped to the 0 to −140 dB range, so the −160 floor and anything quieter lie on the bottom
    // edge.
    return kTop + (kTopDb - std::clamp(db, kBottomDb, kTopDb)) / (kTopDb - kBottomDb) * plot_h;
  };
  std::string s;
  char line[512];
  std::snprintf(line, sizeof line,
                "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" font-size=\"12\">\n"
                "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n",
                kWidth, kHeight, kWidth, kHeight);
  s += line;
  std::snprintf(line, sizeof line,
                "<text x=\"%.0f\" y=\"24\" font-size=\"14\">Averaged power spectrum around "
                "%.0f Hz, %.0f samples/s; peak %+.0f Hz at %.1f dBFS</text>\n",
                kLeft, center_hz, rate_hz, peak.offset_hz, peak.dbfs);
  s += line;
  // Grid and labels: dBFS every 20 dB, frequency in eighths of the rate.
  for (double db = kTopDb; db >= kBottomDb; db -= 20.0) {
    std::snprintf(line, sizeof line,
                  "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/>"
                  "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%.0f</text>\n",
                  kLeft, y_of(db), kLeft + plot_w, y_of(db), kLeft - 6, y_of(db) + 4, db);
    s += line;
  }
  for (int i = -4; i <= 4; ++i) {
    const double off = rate_hz * i / 8.0;
    std::snprintf(line, sizeof line,
                  "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/>"
                  "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%+.0f</text>\n",
                  x_of(off), kTop, x_of(off), kTop + plot_h, x_of(off), kTop + plot_h + 18, off);
    s += line;
  }
  std::snprintf(line, sizeof line,
                "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">frequency offset from "
                "%.0f Hz (Hz)</text>\n"
                "<text x=\"16\" y=\"%.1f\" transform=\"rotate(-90 16 %.1f)\" "
                "text-anchor=\"middle\">power (dBFS)</text>\n",
                kLeft + plot_w / 2, kHeight - 16, center_hz, kTop + plot_h / 2, kTop + plot_h / 2);
  s += line;
  s += "<polyline fill=\"none\" stroke=\"#1f5fbf\" stroke-width=\"1\" points=\"";
  const size_t n = dbfs.size();
  for (size_t k = 0; k < n; ++k) {
    // Same bin-to-offset rule as find_peak, so the curve's highest point sits at the title's peak,
    // bar the sub-bin refinement.
    const double off =
        (static_cast<double>(k) - static_cast<double>(n / 2)) * rate_hz / static_cast<double>(n);
    std::snprintf(line, sizeof line, "%.1f,%.1f ", x_of(off), y_of(dbfs[k]));
    s += line;
  }
  s += "\"/>\n";
  std::snprintf(line, sizeof line,
                "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" "
                "stroke=\"black\"/>\n</svg>\n",
                kLeft, kTop, plot_w, plot_h);
  s += line;
  return s;
}

}  // namespace norva::rx
