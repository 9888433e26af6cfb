// How a client's sample rate is made from a receiver rate: the receiver rate to run at and
// the resampling ratio out/in, done in one polyphase stage (fewer, longer dot products cost
// less than a cascade with decimators by two first).
//
// The output band is filtered so that |f| <= kPassbandFraction * client rate passes (flat
// within 0.5 dB) and |f| >= kStopbandFraction * client rate (everything outside the output
// band, the Nyquist edge included) is attenuated by at least kMinStopbandDb.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace norva_tcp {

inline constexpr double kPassbandFraction = 0.4;
inline constexpr double kStopbandFraction = 0.5;
inline constexpr double kMinStopbandDb = 60.0;
inline constexpr float kDesignStopbandDb = 70.0f;  // design target, margin above the minimum

// Client rates accepted (samples per second): what rtl_tcp clients ask for.
inline constexpr std::uint32_t kMinClientRate = 225001;
inline constexpr std::uint32_t kMaxClientRate = 3200000;

// Largest interpolation factor of the exact rational stage; beyond it the final stage is an
// arbitrary-ratio polyphase resampler.
inline constexpr std::uint64_t kMaxRationalInterp = 512;

struct RatePlan {
  double receiver_rate = 0;  // Hz the receiver is set to
  std::uint32_t client_rate = 0;
  // From receiver_rate to client_rate: exact interp/decim when interp <= kMaxRationalInterp,
  // else arbitrary with ratio client/receiver.
  std::uint64_t interp = 1;
  std::uint64_t decim = 1;
  bool rational() const { return interp <= kMaxRationalInterp; }
};

bool client_rate_accepted(std::uint32_t rate);

// Picks the lowest receiver rate of `offered` (Hz) that is at least 2.5 times the client
// rate (room for the anti-alias filter's transition band, and the least work), and the ratio
// down to the client rate. Empty when no offered rate is high enough.
std::optional<RatePlan> plan_rates(std::uint32_t client_rate, std::span<const double> offered);

}  // namespace norva_tcp
