// How a client's sample rate is made from a receiver rate: the receiver rate to run at and
// the exact ratio out/in (interp/decim, in lowest terms).
//
// Ratios of small numbers run in one exact polyphase stage (fewer, longer dot products cost
// less than a cascade with decimators by two first). Where that stage would need more than
// kMaxDesignTaps coefficients (ratios without small numbers: 225001, 300001, 262144 S/s
// from 8 MS/s), the plan is two stages of bounded size: a decimation by a whole number first,
// to between 2.5 and 5 times the client rate, then kFractionalPhases phases per input sample
// with each output's time rounded to the nearest phase (the output rate stays exact).
//
// The output band is filtered so that |f| <= kPassbandFraction * client rate passes (flat
// within 0.5 dB) and |f| >= kStopbandFraction * client rate (everything outside the output
// band, the Nyquist edge included) is attenuated by at least kMinStopbandDb.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace norva::dsp {

inline constexpr double kPassbandFraction = 0.4;
inline constexpr double kStopbandFraction = 0.5;
inline constexpr double kMinStopbandDb = 60.0;
inline constexpr double kDesignStopbandDb = 70.0;  // design target, margin above the minimum

// Client rates accepted (samples per second): what rtl_tcp clients ask for.
inline constexpr std::uint32_t kMinClientRate = 225001;
inline constexpr std::uint32_t kMaxClientRate = 3200000;

// The most coefficients an exact stage may have; more and the plan takes the two stages.
inline constexpr std::uint64_t kMaxDesignTaps = 262144;
// Phases per input sample of the fractional stage. An output's time is off by at most
// 1/2048 of an input sample; for a tone at the passband's edge (at most 0.16 cycles per input
// sample) the error that makes is at least 66 dB below the tone, under the 8-bit output's own
// quantisation noise (about 50 dB below full scale).
inline constexpr unsigned kFractionalPhases = 1024;

struct RatePlan {
  double receiver_rate = 0;  // Hz the receiver is set to
  std::uint32_t client_rate = 0;
  // client_rate / receiver_rate in lowest terms.
  std::uint64_t interp = 1;
  std::uint64_t decim = 1;
  // True: one exact stage of interp phases. False: decimation by first_decimation (skipped
  // when 1), then the fractional stage.
  bool rational() const;
  std::uint64_t first_decimation() const;
};

bool client_rate_accepted(std::uint32_t rate);

// Picks the lowest receiver rate of `offered` (Hz) that is at least 2.5 times the client
// rate (room for the anti-alias filter's transition band, and the least work), and the ratio
// down to the client rate. Empty when no offered rate is high enough.
std::optional<RatePlan> plan_rates(std::uint32_t client_rate, std::span<const double> offered);

}  // namespace norva::dsp
