// What the detectors need besides DecoderState: where records go, and the Goertzel
// coefficients of the current rate (computed once per rate, not per block).
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "goertzel.h"
#include "records.h"

namespace dialwatch {

inline constexpr std::array<double, 4> DTMF_ROWS_HZ{697.0, 770.0, 852.0, 941.0};
inline constexpr std::array<double, 4> DTMF_COLS_HZ{1209.0, 1336.0, 1477.0, 1633.0};
inline constexpr char DTMF_KEYS[] = "123A456B789C*0#D";

// Coarse tone grid: 200, 220, … 3500 Hz.
inline constexpr std::size_t kCoarseCount = 166;
inline constexpr double kCoarseFirstHz = 200.0;
inline constexpr double kCoarseStepHz = 20.0;
// Fine search: best coarse frequency −20 … +20 Hz in steps of 2.
inline constexpr std::size_t kFineCount = 21;
inline constexpr double kFineSpanHz = 20.0;
inline constexpr double kFineStepHz = 2.0;

class RateTables {
 public:
  explicit RateTables(double rate_hz);

  double rate_hz() const { return rate_hz_; }
  // Row frequencies first, then column frequencies.
  const std::array<double, 8>& dtmf_freqs() const { return dtmf_freqs_; }
  const std::array<double, 8>& dtmf_coeffs() const { return dtmf_coeffs_; }
  const std::array<double, kCoarseCount>& coarse_freqs() const { return coarse_freqs_; }
  const std::array<double, kCoarseCount>& coarse_coeffs() const { return coarse_coeffs_; }
  // Coefficient for any frequency; the even frequencies a fine search can reach come from a
  // table, others are computed (same expression, same result).
  double coeff_for(double freq_hz) const;

 private:
  double rate_hz_;
  std::array<double, 8> dtmf_freqs_{};
  std::array<double, 8> dtmf_coeffs_{};
  std::array<double, kCoarseCount> coarse_freqs_{};
  std::array<double, kCoarseCount> coarse_coeffs_{};
  std::vector<double> even_coeffs_;  // 180, 182, … 3520 Hz
};

// How Goertzel powers are evaluated: the vector bank, or the plain one-frequency-at-a-time
// reference (the benchmark's baseline). Both give the same bits.
enum class PowerMode { bank, reference };

// One block of samples, also converted to double once for the bank.
struct Block {
  std::span<const float> samples;
  std::span<const double> samples_d;
};

struct DetectorContext {
  DetectorContext(RecordSink& out, double rate_hz, PowerMode power_mode, BankKernel bank_kernel)
      : sink(out), tables(rate_hz), mode(power_mode), kernel(bank_kernel) {}

  RecordSink& sink;
  RateTables tables;
  PowerMode mode;
  BankKernel kernel;

  // powers[k] ← Goertzel power of the block at freqs[k] (coeffs[k] its coefficient).
  void powers(const Block& block, std::span<const double> freqs, std::span<const double> coeffs,
              std::span<double> out) const;
};

}  // namespace dialwatch
