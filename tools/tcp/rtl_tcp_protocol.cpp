/*
 * Builds the greeting and decodes a finished command packet, both with big-endian 32-bit fields.
 */
#include "tools/tcp/rtl_tcp_protocol.h"

namespace norva_tcp {

namespace {
void put_be32(std::uint8_t* out, std::uint32_t v) {
  out[0] = static_cast<std::uint8_t>(v >> 24);
  out[1] = static_cast<std::uint8_t>(v >> 16);
  out[2] = static_cast<std::uint8_t>(v >> 8);
  out[3] = static_cast<std::uint8_t>(v);
}
}  // namespace

std::array<std::uint8_t, kGreetingBytes> make_greeting(std::uint32_t tuner_type,
                                                       std::uint32_t gain_count) {
  std::array<std::uint8_t, kGreetingBytes> g{'R', 'T', 'L', '0'};
  put_be32(g.data() + 4, tuner_type);
  put_be32(g.data() + 8, gain_count);
  return g;
}

Command CommandParser::decode() const {
  // Byte 0 is the code and bytes 1 to 4 are the parameter, most significant first: 00 00 0F A0
  // gives 4000.
  std::uint32_t param = (std::uint32_t{pending_[1]} << 24) | (std::uint32_t{pending_[2]} << 16) |
                        (std::uint32_t{pending_[3]} << 8) | std::uint32_t{pending_[4]};
  return Command{pending_[0], param};
}

}  // namespace norva_tcp
