/*
 * Packs and unpacks 5-byte rtl_tcp commands: the code byte, then the big-endian parameter.
 */
#include "rtltcp/command_packet.h"

#include "rtltcp/big_endian.h"

namespace rtltcp {

CommandPacket encode_command(std::uint8_t code, std::uint32_t param) {
  CommandPacket p{code};
  put_be32(p.data() + 1, param);
  return p;
}

Command CommandParser::decode() const {
  return Command{pending_[0], get_be32(pending_.data() + 1)};
}

}  // namespace rtltcp
