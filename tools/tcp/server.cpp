#include "tools/tcp/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include "tools/tcp/client_session.h"

namespace norva::tcp {

namespace {

std::string peer_name(const sockaddr_storage& sa) {
  char host[NI_MAXHOST] = "?";
  char port[NI_MAXSERV] = "?";
  getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, host, sizeof host, port,
              sizeof port, NI_NUMERICHOST | NI_NUMERICSERV);
  char text[NI_MAXHOST + NI_MAXSERV + 4];
  std::snprintf(text, sizeof text, sa.ss_family == AF_INET6 ? "[%s]:%s" : "%s:%s", host, port);
  return text;
}

}  // namespace

int listen_on(const std::string& address, std::uint16_t port, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  int rc = getaddrinfo(address.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) {
    error = "address " + address + ": " + gai_strerror(rc);
    return -1;
  }
  int fd = -1;
  for (addrinfo* a = list; a; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      error = std::strerror(errno);
      continue;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 4) == 0) break;
    error = "cannot listen on " + address + ":" + service + ": " + std::strerror(errno);
    ::close(fd);
    fd = -1;
  }
  freeaddrinfo(list);
  return fd;
}

std::uint16_t bound_port(int listen_fd) {
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  if (getsockname(listen_fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  if (sa.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&sa)->sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in*>(&sa)->sin_port);
}

namespace {

// A client that arrives while the last one may be leaving (its FIN seen) waits this long for
// the session to notice that it has gone; one that is still served then is refused. Once the
// last client is known to be gone, the newcomer waits for its session to end however long
// that takes.
constexpr auto kHandOverLimit = std::chrono::seconds(2);

// The served client has sent its FIN or its connection failed: it is probably leaving (a
// client that only half-closed is still served, and the newcomer then refused).
bool may_be_leaving(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace

int serve(int listen_fd, int stop_fd, Receiver& receiver, const ServerOptions& options,
          std::FILE* log) {
  BlockQueue queue(kSendBlockCount, kSendBlockBytes);
  std::optional<std::thread> session;
  int session_fd = -1;
  std::string session_peer;
  std::atomic<bool> client_left{false};
  std::optional<SessionResult> result;
  // A client accepted while the last one was leaving, served when its session has ended.
  int waiting_fd = -1;
  std::string waiting_peer;
  std::chrono::steady_clock::time_point waiting_since{};
  int done_pipe[2];
  if (pipe2(done_pipe, O_CLOEXEC) != 0) return 1;

  auto start_session = [&](int fd, const std::string& peer) {
    std::fprintf(log, "norva-tcp: client %s connected\n", peer.c_str());
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    session_fd = fd;
    session_peer = peer;
    client_left = false;
    session.emplace([&, fd] {
      result = run_session(fd, receiver, options.stream, queue, log, client_left);
      (void)!::write(done_pipe[1], "x", 1);
    });
  };
  auto refuse = [&](int fd, const std::string& peer, const char* why) {
    std::fprintf(log, "norva-tcp: refused %s: %s\n", peer.c_str(), why);
    ::close(fd);
  };

  int status = 0;
  for (;;) {
    pollfd fds[3] = {{listen_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}, {done_pipe[0], POLLIN, 0}};
    int timeout = -1;
    if (waiting_fd >= 0) {
      const auto left = kHandOverLimit - (std::chrono::steady_clock::now() - waiting_since);
      timeout = static_cast<int>(
          std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
    }
    const int ready = ::poll(fds, 3, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0 && waiting_fd >= 0) {
      if (client_left) {
        // The last client is gone and its stream is still being wound down (slow on a busy
        // machine): keep the newcomer waiting for it.
        waiting_since = std::chrono::steady_clock::now();
      } else {
        refuse(waiting_fd, waiting_peer, "one client at a time");
        waiting_fd = -1;
      }
    }
    if (fds[2].revents) {
      char c;
      (void)!::read(done_pipe[0], &c, 1);
      session->join();
      session.reset();
      ::close(session_fd);
      session_fd = -1;
      if (result->end == SessionEnd::Refused) {
        std::fprintf(log, "norva-tcp: refused %s: %s\n", session_peer.c_str(),
                     result->detail.c_str());
      } else {
        if (result->dropped.blocks)
          std::fprintf(log, "norva-tcp: %llu buffers (%llu bytes) were dropped for this client\n",
                       static_cast<unsigned long long>(result->dropped.blocks),
                       static_cast<unsigned long long>(result->dropped.bytes));
        if (result->end == SessionEnd::ReceiverLost) {
          std::fprintf(log, "norva-tcp: the %s receiver was lost (%s); is it still plugged in?\n",
                       norva::receivers::kind_name(receiver.kind()), result->detail.c_str());
          status = 1;
          break;
        }
        std::fprintf(log, "norva-tcp: client gone, waiting for the next one\n");
      }
      if (waiting_fd >= 0) {
        start_session(waiting_fd, waiting_peer);
        waiting_fd = -1;
      }
    }
    if (fds[1].revents) break;
    if (fds[0].revents) {
      sockaddr_storage peer{};
      socklen_t len = sizeof peer;
      int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const std::string name = peer_name(peer);
      if (!session) {
        start_session(fd, name);
      } else if (waiting_fd < 0 && (client_left || may_be_leaving(session_fd))) {
        waiting_fd = fd;
        waiting_peer = name;
        waiting_since = std::chrono::steady_clock::now();
      } else {
        refuse(fd, name, "one client at a time");
      }
    }
  }
  if (waiting_fd >= 0) ::close(waiting_fd);
  if (session) {
    // Shutting down with a client: a shut-down socket ends its session.
    ::shutdown(session_fd, SHUT_RDWR);
    session->join();
    ::close(session_fd);
  }
  ::close(done_pipe[0]);
  ::close(done_pipe[1]);
  return status;
}

}  // namespace norva::tcp
