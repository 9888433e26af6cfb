/*
 * Runs a loopback rtl_tcp server on a thread of its own: the constructor binds and listens, then
 * run() loops over poll, accepting connections, reading 5-byte command packets and working through
 * each connection's queue of actions (bytes, generated stream, pause, close). Other threads reach
 * it only through mutex_: they add actions to pending_, which run() hands to the newest
 * connection, and they wait on changed_ for counters the server thread raises. A byte on the wake
 * pipe makes poll return, so new actions, reading_ and stopping_ are seen at once. Stream bytes
 * are slices of pattern_, one signal period plus chunk_size bytes.
 */
#include "rtl_tcp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <stdexcept>

namespace rtl_tcp_standin {

using Clock = std::chrono::steady_clock;

namespace {

// 251 is prime, so any step from 1 to 250 makes k * step mod 251 run through all 251 values once
// per period.
constexpr std::size_t kCounterPeriod = 251;
constexpr std::size_t kTonePeriodSamples = 64;

// Reducing k first keeps the Counter product below 251 * 250; step 3, k 100 gives 300 mod 251 =
// 49. For Tone, even bytes are I (cos) and odd bytes Q (sin) of sample k / 2, scaled to 127.5 +
// 90v and rounded, so k 0 gives 218 and k 1 gives 128.
std::uint8_t signal_byte(Signal signal, std::uint8_t step, std::uint64_t k) {
  if (signal == Signal::Counter) {
    return static_cast<std::uint8_t>((k % kCounterPeriod) * step % kCounterPeriod);
  }
  const std::uint64_t n = (k / 2) % kTonePeriodSamples;
  const double phase = 2.0 * 3.14159265358979323846 * static_cast<double>(n) /
                       static_cast<double>(kTonePeriodSamples);
  const double v = (k % 2 == 0) ? std::cos(phase) : std::sin(phase);
  return static_cast<std::uint8_t>(std::lround(127.5 + 90.0 * v));
}

// In bytes: a Tone sample takes two bytes, so it repeats every 128.
std::size_t signal_period(Signal signal) {
  return signal == Signal::Counter ? kCounterPeriod : 2 * kTonePeriodSamples;
}

// Reads errno when it throws, so it must be called straight after the failing call.
[[noreturn]] void fail(const char* what) {
  throw std::runtime_error(std::string("rtl_tcp stand-in: ") + what + ": " + std::strerror(errno));
}

}  // namespace

std::vector<std::uint8_t> signal_bytes(Signal signal, std::uint8_t step, std::uint64_t offset,
                                       std::size_t count) {
  std::vector<std::uint8_t> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = signal_byte(signal, step, offset + i);
  return out;
}

// Bytes uses `bytes` and `pos` (how many are sent), Stream uses `remaining` and `endless`, Pause
// uses `pause`.
struct Server::Action {
  enum Kind { Bytes, Stream, Pause, Close } kind;
  std::vector<std::uint8_t> bytes{};
  std::size_t pos = 0;
  std::uint64_t remaining = 0;
  bool endless = false;
  std::chrono::milliseconds pause{0};
};

struct Server::Client {
  int fd = -1;
  bool alive = true;
  std::deque<Action> queue;
  std::vector<std::uint8_t> inbox;  // bytes of an incomplete command packet
  // Counts every stream byte sent on this connection, so a later Stream action continues the
  // signal instead of starting it again.
  std::uint64_t stream_offset = 0;
  // The pause deadline is set when the Pause reaches the front of the queue, not when it is
  // queued.
  bool pause_armed = false;
  Clock::time_point pause_until{};
  // Pacing: bytes sent since pace_start, at 2 bytes per sample.
  std::uint32_t rate = 0;
  Clock::time_point pace_start{};
  std::uint64_t paced_sent = 0;
  // Set by write_to: what the next poll must wait for.
  bool want_write = false;
  bool has_timer = false;
  Clock::time_point timer{};
};

Server::Server(ServerOptions options) : opt_(std::move(options)) {
  // A step of 0 or 251 and up would reduce to a fixed or repeated value mod 251, so it falls back
  // to 1.
  if (opt_.chunk_size == 0) opt_.chunk_size = 1;
  if (opt_.step == 0 || opt_.step >= kCounterPeriod) opt_.step = 1;
  period_ = signal_period(opt_.signal);
  // A chunk begins at most period_ - 1 bytes in, so chunk_size + period_ bytes always hold it
  // whole.
  pattern_ = signal_bytes(opt_.signal, opt_.step, 0, opt_.chunk_size + period_);

  // Any ':' in the address selects IPv6.
  const bool v6 = opt_.bind_address.find(':') != std::string::npos;
  listen_fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) fail("socket");
  const int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (opt_.receive_buffer > 0) {  // inherited by the accepted connections
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &opt_.receive_buffer,
                 sizeof opt_.receive_buffer);
  }
  // Set before the thread starts, so no lock is needed yet.
  reading_ = opt_.read_commands;
  sockaddr_storage ss{};
  socklen_t len;
  if (v6) {
    auto* sa = reinterpret_cast<sockaddr_in6*>(&ss);
    sa->sin6_family = AF_INET6;
    sa->sin6_port = htons(opt_.port);
    if (::inet_pton(AF_INET6, opt_.bind_address.c_str(), &sa->sin6_addr) != 1) fail("address");
    len = sizeof *sa;
  } else {
    auto* sa = reinterpret_cast<sockaddr_in*>(&ss);
    sa->sin_family = AF_INET;
    sa->sin_port = htons(opt_.port);
    if (::inet_pton(AF_INET, opt_.bind_address.c_str(), &sa->sin_addr) != 1) fail("address");
    len = sizeof *sa;
  }
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
      ::listen(listen_fd_, 16) != 0) {
    // close may change errno, and fail reports it.
    const int e = errno;
    ::close(listen_fd_);
    errno = e;
    fail("bind/listen");
  }
  // With port 0 the system picks the port; it is read back here.
  len = sizeof ss;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&ss), &len);
  port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                   : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  // Non-blocking, so wake never blocks and the drain loop in run() ends.
  if (::pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) fail("pipe");
  // Started last, once every member run() uses is set.
  thread_ = std::thread([this] { run(); });
}

Server::~Server() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
  }
  // The thread may be blocked in poll; join must come before the descriptors it polls are closed.
  wake();
  thread_.join();
  for (auto& c : clients_) {
    // Dropped connections already closed their descriptor.
    if (c->alive) ::close(c->fd);
  }
  ::close(listen_fd_);
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
}

std::string Server::address() const {
  const bool v6 = opt_.bind_address.find(':') != std::string::npos;
  return v6 ? "[" + opt_.bind_address + "]:" + std::to_string(port_)
            : opt_.bind_address + ":" + std::to_string(port_);
}

// A write that fails on a full pipe changes nothing: the bytes already in it wake poll.
void Server::wake() {
  const char b = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_pipe_[1], &b, 1);  // full pipe: already awake
}

bool Server::wait_for_connections(std::size_t n, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns the predicate at the end, so false means the limit passed first.
  return changed_.wait_for(lock, limit, [&] { return accepted_ >= n; });
}

bool Server::wait_for_disconnects(std::size_t n, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return ended_ >= n; });
}

bool Server::wait_for_commands(std::size_t n, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return commands_.size() >= n; });
}

std::vector<Command> Server::commands() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return commands_;
}

std::size_t Server::connections() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return accepted_;
}

std::size_t Server::disconnects() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return ended_;
}

void Server::enqueue(Action a) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    pending_.push_back(std::move(a));
  }
  wake();
}

void Server::send_bytes(std::vector<std::uint8_t> bytes) {
  enqueue(Action{Action::Bytes, std::move(bytes)});
}

void Server::send_stream(std::uint64_t bytes) {
  Action a{Action::Stream};
  a.remaining = bytes;
  enqueue(std::move(a));
}

void Server::close_connection() { enqueue(Action{Action::Close}); }

void Server::pause(std::chrono::milliseconds how_long) {
  Action a{Action::Pause};
  a.pause = how_long;
  enqueue(std::move(a));
}

void Server::resume_reading() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    reading_ = true;
  }
  wake();
}

// The greeting is the magic, then tuner type and gain count as big-endian 32-bit words: tuner 5
// gives 00 00 00 05.
void Server::accept_client() {
  const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  auto c = std::make_unique<Client>();
  c->fd = fd;
  c->rate = opt_.sample_rate;
  std::vector<std::uint8_t> greeting(12);
  std::memcpy(greeting.data(), opt_.greeting == Greeting::WrongMagic ? "RTL1" : "RTL0", 4);
  for (int i = 0; i < 4; ++i) {
    greeting[4 + i] = static_cast<std::uint8_t>(opt_.tuner_type >> (24 - 8 * i));
    greeting[8 + i] = static_cast<std::uint8_t>(opt_.gain_count >> (24 - 8 * i));
  }
  if (opt_.greeting == Greeting::Pieces) {
    // A piece size of 0 is taken as 1; with 5 the greeting goes as bytes 0–4, pause, 5–9, pause,
    // 10–11.
    const std::size_t piece = std::max<std::size_t>(1, opt_.piece_size);
    for (std::size_t at = 0; at < greeting.size(); at += piece) {
      if (at) c->queue.push_back(Action{Action::Pause, {}, 0, 0, false, opt_.piece_delay});
      const std::size_t end = std::min(greeting.size(), at + piece);
      c->queue.push_back(Action{
          Action::Bytes, std::vector<std::uint8_t>(greeting.begin() + static_cast<long>(at),
                                                   greeting.begin() + static_cast<long>(end))});
    }
  } else if (opt_.greeting != Greeting::None) {
    c->queue.push_back(Action{Action::Bytes, std::move(greeting)});
  }
  if (opt_.stream_endless || opt_.stream_bytes > 0) {
    Action s{Action::Stream};
    s.remaining = opt_.stream_bytes;
    s.endless = opt_.stream_endless;
    c->queue.push_back(std::move(s));
    // Only a finite stream can be followed by a Close.
    if (opt_.close_after_stream && !opt_.stream_endless) c->queue.push_back(Action{Action::Close});
  }
  // clients_ is touched only on the server thread and needs no lock; the counter does.
  clients_.push_back(std::move(c));
  std::lock_guard<std::mutex> hold(mutex_);
  ++accepted_;
  changed_.notify_all();
}

void Server::drop(Client& c) {
  // Runs once per connection, so ended_ counts each connection once; clearing the queue stops
  // further sends.
  if (!c.alive) return;
  ::shutdown(c.fd, SHUT_RDWR);
  ::close(c.fd);
  c.alive = false;
  c.queue.clear();
  std::lock_guard<std::mutex> hold(mutex_);
  ++ended_;
  changed_.notify_all();
}

void Server::read_from(Client& c) {
  std::uint8_t buf[4096];
  for (;;) {
    // Reads until the socket is empty; a peer that closed (0) or an error other than EINTR or
    // EAGAIN drops the connection.
    const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      drop(c);
      return;
    }
    c.inbox.insert(c.inbox.end(), buf, buf + n);
    std::size_t used = 0;
    std::vector<Command> got;
    // A packet is a code byte and a big-endian 32-bit parameter; with 7 bytes in the inbox one
    // command is taken and 2 bytes wait for the rest.
    while (c.inbox.size() - used >= 5) {
      const std::uint8_t* p = c.inbox.data() + used;
      const std::uint32_t param = (std::uint32_t{p[1]} << 24) | (std::uint32_t{p[2]} << 16) |
                                  (std::uint32_t{p[3]} << 8) | p[4];
      got.push_back(Command{p[0], param});
      used += 5;
      // Restarting the pacing count makes the new rate apply from now, not to bytes already sent.
      if (p[0] == 0x02 && param > 0) {
        c.rate = param;  // a paced stream follows the new rate from now on
        c.pace_start = Clock::now();
        c.paced_sent = 0;
      }
    }
    c.inbox.erase(c.inbox.begin(), c.inbox.begin() + static_cast<long>(used));
    if (!got.empty()) {
      // Called without mutex_ held, so the callback may call the server's locking methods.
      if (opt_.on_command) {
        for (const Command& cmd : got) opt_.on_command(cmd.code, cmd.param);
      }
      std::lock_guard<std::mutex> hold(mutex_);
      commands_.insert(commands_.end(), got.begin(), got.end());
      changed_.notify_all();
    }
  }
}

void Server::write_to(Client& c, Clock::time_point now) {
  // Cleared first; each return below sets what run() must wait for: socket space (want_write) or a
  // deadline (has_timer).
  c.want_write = false;
  c.has_timer = false;
  while (c.alive && !c.queue.empty()) {
    Action& a = c.queue.front();
    if (a.kind == Action::Close) {
      drop(c);
      return;
    }
    if (a.kind == Action::Pause) {
      if (!c.pause_armed) {
        c.pause_armed = true;
        c.pause_until = now + a.pause;
      }
      if (now < c.pause_until) {
        c.has_timer = true;
        c.timer = c.pause_until;
        return;
      }
      c.pause_armed = false;
      c.queue.pop_front();
      continue;
    }
    const std::uint8_t* data;
    std::size_t len;
    if (a.kind == Action::Bytes) {
      data = a.bytes.data() + a.pos;
      len = a.bytes.size() - a.pos;
    } else {
      if (!a.endless && a.remaining == 0) {
        c.queue.pop_front();
        continue;
      }
      len = opt_.chunk_size;
      if (!a.endless) len = static_cast<std::size_t>(std::min<std::uint64_t>(len, a.remaining));
      if (opt_.paced) {
        // A zero time point means pacing has not started on this connection.
        if (c.pace_start == Clock::time_point{}) c.pace_start = now;
        const double bytes_per_s = 2.0 * c.rate;
        // Due time is pace_start + (sent + len) / (2 * rate): at 2048000 samples/s a first
        // 65536-byte chunk is due 16 ms after the start.
        const auto due = c.pace_start +
                         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                             static_cast<double>(c.paced_sent + len) / bytes_per_s));
        if (now < due) {
          c.has_timer = true;
          c.timer = due;
          return;
        }
      }
      // Where the stream offset falls within one period of the signal.
      data = pattern_.data() + c.stream_offset % period_;
    }
    // An empty Bytes action or a zero-length stream chunk is removed without a send.
    if (len == 0) {
      c.queue.pop_front();
      continue;
    }
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
    const ssize_t n = ::send(c.fd, data, len, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      c.want_write = true;
      return;
    }
    if (n <= 0) {
      drop(c);
      return;
    }
    const auto sent = static_cast<std::size_t>(n);
    if (a.kind == Action::Bytes) {
      a.pos += sent;
      if (a.pos == a.bytes.size()) c.queue.pop_front();
    } else {
      c.stream_offset += sent;
      c.paced_sent += sent;
      if (!a.endless) a.remaining -= sent;
      // Let readers and the wake pipe in between chunks of an endless stream.
      if (a.endless || a.remaining > 0) {
        c.want_write = true;
        return;
      }
    }
  }
}

void Server::run() {
  std::vector<pollfd> fds;
  for (;;) {
    std::vector<Action> actions;
    bool reading;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      // stopping_ is checked before any work, so the destructor's wake ends the loop at once.
      if (stopping_) return;
      reading = reading_;
      Client* newest = clients_.empty() ? nullptr : clients_.back().get();
      // With no connection yet pending_ is kept and goes to the first one accepted; a dead newest
      // connection drops the actions.
      if (newest) {
        actions.swap(pending_);
        if (newest->alive) {
          for (Action& a : actions) newest->queue.push_back(std::move(a));
        }
      }
    }
    const auto now = Clock::now();
    for (auto& c : clients_) write_to(*c, now);
    // Ended connections go, except the newest: actions for it are then dropped, not
    // handed to an older connection.
    const Client* newest = clients_.empty() ? nullptr : clients_.back().get();
    std::erase_if(clients_,
                  [&](const std::unique_ptr<Client>& c) { return !c->alive && c.get() != newest; });

    fds.clear();
    fds.push_back({wake_pipe_[0], POLLIN, 0});
    fds.push_back({listen_fd_, POLLIN, 0});
    int timeout_ms = -1;
    for (auto& c : clients_) {
      if (!c->alive) continue;
      const short events =
          static_cast<short>((reading ? POLLIN : 0) | (c->want_write ? POLLOUT : 0));
      // Left out while there is nothing to wait for: a hang-up would wake poll again and again.
      fds.push_back({events ? c->fd : -1, events, 0});
      if (c->has_timer) {
        // Rounded up so poll does not return just before the deadline and loop without work;
        // capped at one second.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(c->timer - now).count();
        const int t = static_cast<int>(std::clamp<long long>(ms, 0, 1000));
        timeout_ms = timeout_ms < 0 ? t : std::min(timeout_ms, t);
      }
    }
    // Any poll error other than EINTR ends the server thread.
    if (::poll(fds.data(), fds.size(), timeout_ms) < 0 && errno != EINTR) return;
    if (fds[0].revents) {
      char drain[64];
      while (::read(wake_pipe_[0], drain, sizeof drain) > 0) {
      }
    }
    if (fds[1].revents & POLLIN) accept_client();
    // Entries from index 2 follow the live clients in clients_ order; a client accepted above has
    // no entry, which the bound on i skips.
    std::size_t i = 2;
    for (auto& c : clients_) {
      if (!c->alive || i >= fds.size() || (fds[i].fd != c->fd && fds[i].fd != -1)) continue;
      if (reading && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) read_from(*c);
      ++i;
    }
  }
}

}  // namespace rtl_tcp_standin
