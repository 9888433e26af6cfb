#include "bridge/command_link.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

namespace netrelay {
namespace {

// Sends what the socket takes right now, without waiting. Returns the byte count (0 when the
// socket has no room), or -1 when the connection failed.
ssize_t send_now(int fd, const std::uint8_t* data, std::size_t len) {
  for (;;) {
    const ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

// Waits until `fd` has room or `deadline` has passed; true when it has room.
bool wait_writable(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLOUT, 0};
    const int r = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;  // an error or hang-up shows at the next send
  }
}

}  // namespace

bool CommandLink::push_pending(std::chrono::steady_clock::time_point deadline) {
  while (pending_len_ > 0) {
    const ssize_t n =
        send_now(fd_, pending_.data() + (pending_.size() - pending_len_), pending_len_);
    if (n < 0) {
      pending_len_ = 0;  // the connection failed: nothing more goes out on it
      return false;
    }
    pending_len_ -= static_cast<std::size_t>(n);
    if (pending_len_ > 0 && n == 0 && !wait_writable(fd_, deadline)) return false;
  }
  return true;
}

void CommandLink::send_command(std::uint8_t code, std::uint32_t param) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (fd_ < 0) return;
  const auto now = std::chrono::steady_clock::now();
  // After a packet has waited in vain, packets are abandoned at once until the socket shows
  // room again (the server has read a good part of what waits for it).
  if (stalled_) {
    if (!wait_writable(fd_, now)) return;
    stalled_ = false;
  }
  const auto deadline = now + kSendLimit;
  // The rest of a packet cut short earlier goes first, so later packets stay aligned.
  if (!push_pending(deadline)) {
    stalled_ = true;
    return;  // this packet is abandoned whole
  }
  // A new packet goes out only once the socket shows room, so that the kernel takes it whole.
  // Sent into a full socket, the kernel may still take a few bytes of it into the last queued
  // segment, and the packet would be cut at a place of the kernel's choosing. A packet that
  // finds no room within the limit is dropped: nothing of it is kept for later.
  if (!wait_writable(fd_, deadline)) {
    stalled_ = true;
    return;
  }
  pending_ = rtltcp::encode_command(code, param);
  pending_len_ = pending_.size();
  stalled_ = !push_pending(deadline);
  // Nothing of it went out: abandoned whole. Part of it went out: the rest is kept and goes
  // out before the next packet.
  if (pending_len_ == pending_.size()) pending_len_ = 0;
}

void CommandLink::retire_current() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (reader_) reader_->retired.store(true, std::memory_order_release);
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void CommandLink::replace(int fd, std::shared_ptr<ReaderControl> reader) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  reader_ = std::move(reader);
  pending_len_ = 0;
  stalled_ = false;
}

}  // namespace netrelay
