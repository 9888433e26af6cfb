/*
 * Accumulates Hann-windowed FFT power per bin over whole blocks and reads it back as average dBFS.
 * The constructor builds the window, its scale and an FFTW plan on buffers the object owns;
 * add_block fills the input buffer, runs the plan and adds each bin's squared magnitude to power_;
 * dbfs divides by the block count and scale_; clear zeroes the sums so one object can serve hop
 * after hop.
 */
#include "power_spectrum.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace norva::sweep {

namespace {
// FFTW's planner is not thread-safe.
std::mutex& planner_mutex() {
  static std::mutex m;
  return m;
}
constexpr double kPi = 3.14159265358979323846;
constexpr double kFloorDb = -200.0;
}  // namespace

struct PowerSpectrum::Plan {
  fftwf_complex* in;
  fftwf_complex* out;
  fftwf_plan plan;
};

PowerSpectrum::PowerSpectrum(std::size_t fft_size)
    : size_(fft_size), plan_(new Plan), power_(fft_size, 0.0), window_(fft_size) {
  double sum = 0.0;
  for (std::size_t i = 0; i < size_; ++i) {
    window_[i] = static_cast<float>(
        0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / static_cast<double>(size_)));
    sum += window_[i];
  }
  // A tone of amplitude 1 centred in bin k gives a magnitude equal to the window's sum there, so
  // dividing its power by the sum squared reads 1, that is 0 dBFS.
  scale_ = 1.0 / (sum * sum);
  const int n = static_cast<int>(size_);
  // Only plan creation and destruction hold this lock; add_block runs the finished plan without
  // it.
  std::lock_guard lock(planner_mutex());
  plan_->in = fftwf_alloc_complex(size_);
  plan_->out = fftwf_alloc_complex(size_);
  plan_->plan = fftwf_plan_dft_1d(n, plan_->in, plan_->out, FFTW_FORWARD, FFTW_ESTIMATE);
}

PowerSpectrum::~PowerSpectrum() {
  std::lock_guard lock(planner_mutex());
  fftwf_destroy_plan(plan_->plan);
  fftwf_free(plan_->in);
  fftwf_free(plan_->out);
  delete plan_;
}

void PowerSpectrum::add_block(const float* iq) {
  for (std::size_t i = 0; i < size_; ++i) {
    plan_->in[i][0] = iq[2 * i] * window_[i];
    plan_->in[i][1] = iq[2 * i + 1] * window_[i];
  }
  fftwf_execute(plan_->plan);
  for (std::size_t k = 0; k < size_; ++k) {
    const double re = plan_->out[k][0], im = plan_->out[k][1];
    power_[k] += re * re + im * im;
  }
  ++blocks_;
}

double PowerSpectrum::dbfs(std::size_t k) const {
  if (blocks_ == 0) return kFloorDb;
  // Mean power per block after scaling, floored at -200 dB so a zero bin never yields minus
  // infinity.
  const double p = power_[k] * scale_ / static_cast<double>(blocks_);
  return p > 0.0 ? std::max(kFloorDb, 10.0 * std::log10(p)) : kFloorDb;
}

void PowerSpectrum::clear() {
  std::fill(power_.begin(), power_.end(), 0.0);
  blocks_ = 0;
}

}  // namespace norva::sweep
