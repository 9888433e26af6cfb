// What waits in the kernel on either side of a loopback TCP connection, from the kernel's
// table of IPv4 TCP sockets (/proc/net/tcp): for each side, the bytes its kernel holds that
// the other side's kernel has not yet acknowledged, and the bytes its kernel holds that its
// own program has not yet read.
#pragma once

#include <cstdint>
#include <optional>

namespace netrelay_test {

struct ConnectionQueues {
  std::uint64_t client_unacknowledged = 0;  // in the client's send queue
  std::uint64_t client_unread = 0;          // in the client's receive queue
  std::uint64_t server_unacknowledged = 0;
  std::uint64_t server_unread = 0;
};

// The queues of the one established connection to the local server port `server_port`, or
// nothing when the table has no such connection.
std::optional<ConnectionQueues> connection_queues(std::uint16_t server_port);

}  // namespace netrelay_test
