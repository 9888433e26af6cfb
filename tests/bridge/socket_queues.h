// What waits in the kernel on either side of a loopback TCP connection, from the kernel's
// table of IPv4 TCP sockets (/proc/net/tcp): the bytes a sender's kernel holds that the
// receiver's kernel has not yet acknowledged, and the bytes a receiver's kernel holds that
// its program has not yet read.
#pragma once

#include <cstdint>
#include <optional>

namespace netrelay_test {

struct ConnectionQueues {
  std::uint64_t client_unacknowledged = 0;  // in the client's send queue
  std::uint64_t server_unread = 0;          // in the server's receive queue
};

// The queues of the one established connection to the local server port `server_port`, or
// nothing when the table has no such connection.
std::optional<ConnectionQueues> connection_queues(std::uint16_t server_port);

}  // namespace netrelay_test
