// The listening socket and the accept loop: up to max_clients clients at once, each a session
// of its own on the one shared receiver; one more is refused (accepted and closed at once,
// with a line on stderr).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "receivers/receiver.h"
#include "tools/tcp/command_handler.h"
#include "tools/tcp/shared_receiver.h"

namespace norva::tcp {

struct ServerOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = 1234;
  StreamSettings stream;
  SharingOptions sharing;
  unsigned max_clients = 8;
};

// Opens the listening socket; on failure returns -1 and sets `error`.
int listen_on(const std::string& address, std::uint16_t port, std::string& error);
// The port a listening socket is bound to.
std::uint16_t bound_port(int listen_fd);

// Serves clients on `listen_fd` until the receiver is lost (returns 1, with a message on
// `log`) or `stop_fd` becomes readable (returns 0).
int serve(int listen_fd, int stop_fd, Receiver& receiver, const ServerOptions& options,
          std::FILE* log);

}  // namespace norva::tcp
