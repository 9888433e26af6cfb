/*
 * Reads the kernel's IPv4 TCP socket table, skipping its header line, and keeps only established
 * connections. Each row's hexadecimal "tx:rx" queue pair goes to the client side when the server
 * port is the row's remote port, and to the server side when it is the local one. A later matching
 * row overwrites an earlier one, and a result comes back only once both sides have been seen.
 */
#include "socket_queues.h"

#include <fstream>
#include <sstream>
#include <string>

namespace netrelay_test {
namespace {

// "0100007F:04D2" -> 1234
std::uint16_t port_of(const std::string& address) {
  // The port is the hexadecimal part after the colon, so "04D2" gives 1234.
  const auto colon = address.find(':');
  return static_cast<std::uint16_t>(std::stoul(address.substr(colon + 1), nullptr, 16));
}

}  // namespace

std::optional<ConnectionQueues> connection_queues(std::uint16_t server_port) {
  // In this table, state "01" means established, so listening sockets are skipped.
  constexpr const char* kEstablished = "01";
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column heads
  bool client_seen = false, server_seen = false;
  ConnectionQueues q;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    // Rows with too few fields are skipped as well.
    if (!(fields >> slot >> local >> remote >> state >> queues) || state != kEstablished) continue;
    const auto colon = queues.find(':');
    const std::uint64_t tx = std::stoull(queues.substr(0, colon), nullptr, 16);
    const std::uint64_t rx = std::stoull(queues.substr(colon + 1), nullptr, 16);
    if (port_of(remote) == server_port) {
      q.client_unacknowledged = tx;
      q.client_unread = rx;
      client_seen = true;
    } else if (port_of(local) == server_port) {
      q.server_unacknowledged = tx;
      q.server_unread = rx;
      server_seen = true;
    }
  }
  if (!client_seen || !server_seen) return std::nullopt;
  return q;
}

}  // namespace netrelay_test
