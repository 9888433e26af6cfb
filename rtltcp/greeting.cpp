/*
 * Builds the 12-byte rtl_tcp greeting, with tuner type at byte 4 and gain count at byte 8, and
 * reads it back.
 */
#include "rtltcp/greeting.h"

#include <cstring>

#include "rtltcp/big_endian.h"

namespace rtltcp {

Greeting make_greeting(std::uint32_t tuner_type, std::uint32_t gain_count) {
  Greeting g{'R', 'T', 'L', '0'};
  put_be32(g.data() + 4, tuner_type);
  put_be32(g.data() + 8, gain_count);
  return g;
}

std::optional<std::uint32_t> greeting_tuner_type(std::span<const std::uint8_t, kGreetingBytes> g) {
  // Only the four tag bytes are compared; any other tag gives nullopt.
  if (std::memcmp(g.data(), "RTL0", 4) != 0) return std::nullopt;
  return get_be32(g.data() + 4);
}

}  // namespace rtltcp
