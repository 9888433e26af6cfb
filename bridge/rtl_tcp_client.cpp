/*
 * Opens a server connection for the "open" command. The address is resolved to candidate socket
 * addresses, each is tried in turn with a bounded non-blocking connect, and the first that
 * connects must send a 12-byte greeting naming a tuner type. The tuner profile then sets the gain
 * table, and the old connection's reader is retired before the "info" record is written. The
 * socket is then shared between the command link and a new sample reader, which gets a duplicate
 * descriptor. Every failure ends the process through the output channel, so open_connection
 * returns only on success.
 */
#include "bridge/rtl_tcp_client.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "bridge/json_text.h"
#include "bridge/sample_reader.h"
#include "bridge/target_address.h"
#include "bridge/tuner_profiles.h"

namespace netrelay {
namespace {

constexpr auto kConnectLimit = std::chrono::seconds(5);
constexpr int kGreetingTimeoutSeconds = 5;
constexpr std::string_view kGreetingRecord =
    "{\"t\":\"error\",\"text\":\"the server is no rtl_tcp (no RTL0 greeting)\"}";

[[noreturn]] void fail_no_connection(BridgeState& state, std::string_view reason) {
  state.output.end_process(1, no_connection_record(reason));
}

bool set_blocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, wanted) == 0;
}

// Connects a fresh socket to `addr` within kConnectLimit. Returns the socket, or -1 with the
// error number in `err`.
int connect_one(const SocketAddress& addr, int& err) {
  const int fd = ::socket(addr.family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    err = errno;
    return -1;
  }
#ifdef SO_NOSIGPIPE
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
  const auto fail = [&](int e) {
    err = e;
    ::close(fd);
    return -1;
  };
  // Non-blocking only for the connect itself, so that the wait can be bounded by a deadline;
  // blocking mode is restored at once, before the result is judged, whatever path follows.
  if (!set_blocking(fd, false)) return fail(errno);
  const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr.storage), addr.length);
  // Saved before set_blocking can overwrite errno.
  const int connect_errno = errno;
  if (!set_blocking(fd, true)) return fail(errno);
  if (rc == 0) return fd;
  if (connect_errno != EINPROGRESS) return fail(connect_errno);

  const auto deadline = std::chrono::steady_clock::now() + kConnectLimit;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return fail(ETIMEDOUT);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    // A remaining wait under one millisecond is rounded up to 1 ms, so poll is never given 0 and
    // spun on.
    const int wait_ms = left.count() < 1 ? 1 : static_cast<int>(left.count());
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (ready == 0) continue;  // the loop head decides whether time is up
    int pending = 0;
    socklen_t len = sizeof pending;
    // SO_ERROR holds the outcome of the connect; if it cannot be read, the getsockopt error is
    // used instead.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &len) != 0) pending = errno;
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return fail(pending ? pending : ECONNABORTED);
    // Writable without an error condition; a pending error would still mean no connection.
    if (pending != 0) return fail(pending);
    return fd;
  }
}

// Receives exactly 12 bytes; each receive is bounded by the socket's receive time-out.
bool read_greeting(int fd, rtltcp::Greeting& greeting) {
  std::size_t have = 0;
  while (have < greeting.size()) {
    const ssize_t n = ::recv(fd, greeting.data() + have, greeting.size() - have, 0);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte receive (server closed) or any error, a time-out included, fails the greeting.
    if (n <= 0) return false;
    have += static_cast<std::size_t>(n);
  }
  return true;
}

void set_receive_timeout(int fd, int seconds) {
  timeval tv{};
  tv.tv_sec = seconds;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);  // failure is harmless
}

}  // namespace

std::string no_connection_record(std::string_view reason) {
  std::string text = "no connection \xE2\x80\x93 ";
  text += reason;
  std::string record = "{\"t\":\"error\",\"text\":\"";
  record += escape_json_text(text);
  record += "\"}";
  return record;
}

void open_connection(BridgeState& state, std::string_view address) {
  const std::string target = form_target(address);
  auto resolved = resolve_target(target, address);
  // fail_no_connection does not return, so the std::get below only ever sees the address list.
  if (auto* reason = std::get_if<std::string>(&resolved)) fail_no_connection(state, *reason);

  int fd = -1;
  std::string reason;
  for (const SocketAddress& addr : std::get<std::vector<SocketAddress>>(resolved)) {
    int err = 0;
    fd = connect_one(addr, err);
    if (fd >= 0) break;
    // Each failure overwrites the reason, so the record names only the last address tried and its
    // error text.
    reason = format_socket_address(addr);
    reason += ": ";
    reason += std::strerror(err);
  }
  if (fd < 0) fail_no_connection(state, reason);

  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // failure is harmless
  set_receive_timeout(fd, kGreetingTimeoutSeconds);
  rtltcp::Greeting greeting;
  const auto tuner_type =
      read_greeting(fd, greeting) ? greeting_tuner_type(greeting) : std::nullopt;
  // A short greeting, a time-out or an unknown tuner type all end the process with the same fixed
  // record.
  if (!tuner_type) state.output.end_process(1, kGreetingRecord);
  // A zero time-out clears the limit set for the greeting.
  set_receive_timeout(fd, 0);  // samples are awaited without limit

  const TunerProfile& profile = select_profile(*tuner_type);
  state.gains = profile.gains;

  // The earlier connection's reader ends quietly: marked first, then woken by the shutdown.
  // It checks the mark under the output lock, so none of its blocks follows this "info".
  state.link.retire_current();
  state.output.write_frame(FRAME_JSON, build_info_record(profile, state.gains, address));

  // The duplicate belongs to the reader, which closes it itself, while fd stays with the link; the
  // lowest free number from 3 up is taken, keeping clear of the standard descriptors.
  const int reader_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (reader_fd < 0) {
    std::fprintf(stderr, "netrelay: cannot duplicate the socket: %s\n", std::strerror(errno));
    state.output.end_process(3);
  }
  auto control = std::make_shared<ReaderControl>();
  // The link holds the new socket before the reader starts, so commands sent from now on go to the
  // new server.
  state.link.replace(fd, control);
  if (!start_sample_reader(state, reader_fd, std::move(control))) {
    std::fprintf(stderr, "netrelay: cannot start the sample reader thread\n");
    state.output.end_process(3);
  }
}

}  // namespace netrelay
