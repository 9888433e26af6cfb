// The 12 bytes an rtl_tcp server sends first: "RTL0", the tuner type and the tuner's gain
// count, both 32-bit big-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace rtltcp {

inline constexpr std::size_t kGreetingBytes = 12;

using Greeting = std::array<std::uint8_t, kGreetingBytes>;

Greeting make_greeting(std::uint32_t tuner_type, std::uint32_t gain_count);

// The tuner type (bytes 4 to 7) of a greeting, or nothing when it does not begin with "RTL0".
// The gain count is not looked at: clients take the gains from the tuner type.
std::optional<std::uint32_t> greeting_tuner_type(std::span<const std::uint8_t, kGreetingBytes> g);

}  // namespace rtltcp
