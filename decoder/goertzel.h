// Goertzel filter: the plain one-frequency evaluation and a bank that runs many frequencies
// side by side with exactly the same arithmetic per frequency.
#pragma once

#include <cstddef>
#include <span>

namespace dialwatch {

// 2 × cos(2π × frequency ÷ rate), in double precision.
double goertzel_coefficient(double freq_hz, double rate_hz);

// Power of the block at one frequency: the recurrence s = x + c·s1 − s2 over the samples in
// order, then 2 × (s1² + s2² − c·s1·s2) ÷ N². For a sine of amplitude A at that frequency
// this is about A²/2. This is the reference every faster evaluation must equal bit for bit.
double goertzel_power(std::span<const float> block, double freq_hz, double rate_hz);

// The same with a precomputed coefficient.
double goertzel_power_coeff(std::span<const float> block, double coeff);

// Instruction sets the bank can run on; `automatic` picks the widest the processor has.
enum class BankKernel { automatic, sse2, avx2, avx512 };

bool bank_kernel_supported(BankKernel kernel);

// powers[k] ← Goertzel power of `block` (the samples converted to double) for coeffs[k].
// Each frequency's recurrence runs in sample order with the reference's operation order, so
// every power equals goertzel_power_coeff bit for bit; only independent frequencies share
// vector registers.
void goertzel_bank(std::span<const double> block, std::span<const double> coeffs,
                   std::span<double> powers, BankKernel kernel = BankKernel::automatic);

}  // namespace dialwatch
