/*
 * Opens the listening socket and runs the accept loop, with one thread per client session, all
 * sharing one SharedReceiver. A single poll waits on the listener, the stop descriptor and a
 * self-pipe that session threads write to when they finish. The loop then joins and closes the
 * finished sessions and logs how each ended. A new connection is started only while fewer than
 * max_clients sessions count as served, and is refused otherwise. On stop or a lost receiver,
 * every remaining socket is shut down so its session returns, and then all are joined.
 */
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
#include <list>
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
  // IPv6 hosts are bracketed so the port's colon stays apart from the address, as in [::1]:1234.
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
  // Tries each resolved address in turn and keeps the first that both binds and listens; error
  // holds the last failure, and -1 comes back when none worked.
  for (addrinfo* a = list; a; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      error = std::strerror(errno);
      continue;
    }
    int one = 1;
    // SO_REUSEADDR lets a restarted server bind again while old connections linger in TIME_WAIT.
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
  // Returns 0 when the name cannot be read; after listening on port 0, this reports the port the
  // kernel chose.
  if (getsockname(listen_fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  if (sa.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&sa)->sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in*>(&sa)->sin_port);
}

namespace {

// The client has sent its FIN or its connection failed: it is probably leaving. (A client
// that only half-closed is still served but no longer counted against the limit: one more
// may then be served beside it.)
bool may_be_leaving(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  // A zero timeout only samples the current state, so the count never blocks the accept loop.
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace

int serve(int listen_fd, int stop_fd, Receiver& receiver, const ServerOptions& options,
          std::FILE* log) {
  SharedReceiver shared(receiver, options.sharing, log);
  // A std::list keeps each Session at a fixed address, so the reference a thread captures stays
  // valid while others are added or erased.
  struct Session {
    int fd = -1;
    std::string peer;
    BlockQueue queue{kSendBlockCount, kSendBlockBytes};
    std::atomic<bool> client_left{false};
    std::atomic<bool> done{false};
    std::optional<SessionResult> result;
    std::thread thread;
  };
  std::list<Session> sessions;
  int done_pipe[2];
  // Self-pipe: each finishing session writes one byte so the poll below wakes to reap it.
  if (pipe2(done_pipe, O_CLOEXEC) != 0) return 1;

  auto start_session = [&](int fd, const std::string& peer) {
    std::fprintf(log, "norva-tcp: client %s connected\n", peer.c_str());
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Session& s = sessions.emplace_back();
    s.fd = fd;
    s.peer = peer;
    // The result is written before done is set, and the main loop reads it only after done and
    // join.
    s.thread = std::thread([&, fd] {
      s.result =
          run_session(fd, shared, options.stream, s.queue, log, s.client_left, "client " + s.peer);
      s.done = true;
      (void)!::write(done_pipe[1], "x", 1);
    });
  };
  // Clients counted against the limit: those not known to be leaving, so that a client
  // coming back at once is not refused for its own last connection.
  auto served = [&] {
    std::size_t n = 0;
    // A session counts unless it reported the client leaving, has finished, or its socket shows a
    // hang-up.
    for (const Session& s : sessions) n += !s.client_left && !s.done && !may_be_leaving(s.fd);
    return n;
  };
  auto refuse = [&](int fd, const std::string& peer) {
    if (options.max_clients == 1)
      std::fprintf(log, "norva-tcp: refused %s: one client at a time\n", peer.c_str());
    else
      std::fprintf(log, "norva-tcp: refused %s: %u clients at a time are served (--clients)\n",
                   peer.c_str(), options.max_clients);
    ::close(fd);
  };

  int status = 0;
  bool lost = false;
  for (;;) {
    pollfd fds[3] = {{listen_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}, {done_pipe[0], POLLIN, 0}};
    const int ready = ::poll(fds, 3, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].revents) {
      char c;
      (void)!::read(done_pipe[0], &c, 1);
      // Every session marked done is reaped, whatever the number of bytes read, so leftover bytes
      // only cause an empty pass later.
      for (auto it = sessions.begin(); it != sessions.end();) {
        if (!it->done) {
          ++it;
          continue;
        }
        it->thread.join();
        ::close(it->fd);
        const SessionResult& result = *it->result;
        if (result.end == SessionEnd::Refused) {
          std::fprintf(log, "norva-tcp: refused %s: %s\n", it->peer.c_str(), result.detail.c_str());
        } else {
          if (result.dropped.blocks)
            std::fprintf(log, "norva-tcp: %llu buffers (%llu bytes) were dropped for this client\n",
                         static_cast<unsigned long long>(result.dropped.blocks),
                         static_cast<unsigned long long>(result.dropped.bytes));
          if (result.end == SessionEnd::ReceiverLost) {
            // A lost receiver is logged once even when several sessions end with it; the loop then
            // stops with status 1.
            if (!lost)
              std::fprintf(log,
                           "norva-tcp: the %s receiver was lost (%s); is it still plugged in?\n",
                           norva::receivers::kind_name(receiver.kind()), result.detail.c_str());
            lost = true;
          } else {
            std::fprintf(log, "norva-tcp: client gone, waiting for the next one\n");
          }
        }
        it = sessions.erase(it);
      }
      if (lost) {
        status = 1;
        break;
      }
    }
    // Stop is checked after reaping, so sessions that already finished are logged before shutdown.
    if (fds[1].revents) break;
    if (fds[0].revents) {
      sockaddr_storage peer{};
      socklen_t len = sizeof peer;
      int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
      // A failed accept, such as a connection reset before it was taken, just goes back to
      // polling.
      if (fd < 0) continue;
      const std::string name = peer_name(peer);
      if (served() < options.max_clients)
        start_session(fd, name);
      else
        refuse(fd, name);
    }
  }
  // Shutting down (or the receiver lost): a shut-down socket ends each session.
  for (Session& s : sessions) ::shutdown(s.fd, SHUT_RDWR);
  // Every socket is shut down before any join, so the sessions end together rather than one after
  // another.
  for (Session& s : sessions) {
    s.thread.join();
    ::close(s.fd);
  }
  sessions.clear();
  ::close(done_pipe[0]);
  ::close(done_pipe[1]);
  return status;
}

}  // namespace norva::tcp
