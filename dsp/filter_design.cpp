/*
 * Designs Kaiser-window windowed-sinc low-pass filters. kaiser_length turns a transition width and
 * an attenuation into a tap count. kaiser_lowpass computes the taps in double precision and
 * normalises them to sum 1. polyphase_prototype joins the two at phases times the stage rate,
 * putting the cutoff midway between the pass and stop edges and rounding the length up to a whole
 * number of phases.
 */
#include "dsp/filter_design.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/rate_plan.h"

namespace norva::dsp {

namespace {

// The modified Bessel function I0 by its power series, to double precision for the
// arguments a Kaiser window uses (below 20).
double bessel_i0(double x) {
  const double q = 0.25 * x * x;
  double term = 1.0, sum = 1.0;
  // Stops once a term falls below 1e-17 of the running sum, and after at most 199 terms.
  for (int k = 1; k < 200 && term > 1e-17 * sum; ++k) {
    term *= q / (static_cast<double>(k) * static_cast<double>(k));
    sum += term;
  }
  return sum;
}

double kaiser_beta(double stopband_db) {
  // At the 70 dB design target this gives beta = 0.1102 * 61.3, about 6.76.
  if (stopband_db > 50.0) return 0.1102 * (stopband_db - 8.7);
  if (stopband_db >= 21.0)
    return 0.5842 * std::pow(stopband_db - 21.0, 0.4) + 0.07886 * (stopband_db - 21.0);
  return 0.0;
}

}  // namespace

std::size_t kaiser_length(double transition, double stopband_db) {
  // Example: a transition of 0.01 at 70 dB gives 62.05 / 0.1436 + 1, about 433.1, so 434 taps.
  const double n = (stopband_db - 7.95) / (14.36 * transition) + 1.0;
  return static_cast<std::size_t>(std::ceil(n));
}

std::vector<float> kaiser_lowpass(std::size_t taps, double cutoff, double stopband_db) {
  std::vector<double> h(taps);
  const double beta = kaiser_beta(stopband_db);
  const double i0_beta = bessel_i0(beta);
  const double middle = 0.5 * static_cast<double>(taps - 1);
  double sum = 0.0;
  for (std::size_t k = 0; k < taps; ++k) {
    const double t = static_cast<double>(k) - middle;
    const double x = 2.0 * cutoff * t;
    const double sinc = x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
    // A single tap has no half-length; this guards the division and gives that tap a window of 1.
    const double r = middle > 0.0 ? t / middle : 0.0;
    const double window = bessel_i0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0_beta;
    h[k] = 2.0 * cutoff * sinc * window;
    sum += h[k];
  }
  std::vector<float> out(taps);
  // Dividing by the sum makes the DC gain exactly 1, whatever the window and truncation took away.
  for (std::size_t k = 0; k < taps; ++k) out[k] = static_cast<float>(h[k] / sum);
  return out;
}

std::vector<float> polyphase_prototype(double rate, unsigned phases, double pass, double stop) {
  const double proto_rate = rate * phases;
  std::size_t taps = kaiser_length((stop - pass) / proto_rate, kDesignStopbandDb);
  taps = std::max<std::size_t>(taps, 2 * phases);
  // Rounds up to a multiple of phases: 3000 taps at 1024 phases become 3072.
  taps = (taps + phases - 1) / phases * phases;
  // With the edges at 0.4 and 0.5 of the client rate, the cutoff falls at 0.45 of it, normalised
  // to the prototype's rate.
  return kaiser_lowpass(taps, 0.5 * (pass + stop) / proto_rate, kDesignStopbandDb);
}

}  // namespace norva::dsp
