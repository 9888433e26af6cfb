#include "bridge/output_channel.h"

#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>
#include <cerrno>

namespace netrelay {

bool OutputChannel::write_locked(std::uint8_t kind, const void* payload, std::size_t length) {
  const auto len = static_cast<std::uint32_t>(length);
  std::uint8_t header[8] = {0x4D,
                            0x53,
                            kind,
                            0x00,
                            static_cast<std::uint8_t>(len),
                            static_cast<std::uint8_t>(len >> 8),
                            static_cast<std::uint8_t>(len >> 16),
                            static_cast<std::uint8_t>(len >> 24)};
  // Header and payload leave in one system call; a short write is continued where it stopped.
  iovec iov[2] = {{header, sizeof header}, {const_cast<void*>(payload), length}};
  iovec* cur = iov;
  int count = length ? 2 : 1;
  while (count > 0) {
    const ssize_t n = ::writev(fd_, cur, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // Standard output shared in non-blocking mode: wait until it takes more.
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
      }
      return false;
    }
    if (n == 0) return false;
    auto done = static_cast<std::size_t>(n);
    while (count > 0 && done >= cur->iov_len) {
      done -= cur->iov_len;
      ++cur;
      --count;
    }
    if (count > 0) {
      cur->iov_base = static_cast<char*>(cur->iov_base) + done;
      cur->iov_len -= done;
    }
  }
  return true;
}

bool OutputChannel::write_frame(std::uint8_t kind, const void* payload, std::size_t length) {
  std::lock_guard<std::mutex> hold(mutex_);
  return write_locked(kind, payload, length);
}

OutputChannel::Outcome OutputChannel::write_frame_unless(std::uint8_t kind, const void* payload,
                                                         std::size_t length,
                                                         const std::atomic<bool>& withdrawn) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (withdrawn.load(std::memory_order_acquire) || ending_.load(std::memory_order_acquire)) {
    return Outcome::Withdrawn;
  }
  return write_locked(kind, payload, length) ? Outcome::Written : Outcome::Failed;
}

void OutputChannel::end_process(int status, std::string_view record) {
  if (ending_.exchange(true, std::memory_order_acq_rel)) {
    // Another thread is ending the process with its own status and record.
    for (;;) ::pause();
  }
  // Readers start no new frame from now on, so this waits at most for the one in progress.
  mutex_.lock();
  if (!record.empty()) write_locked(FRAME_JSON, record.data(), record.size());
  // _exit: the sample readers are still running, so nothing may be torn down under them.
  ::_exit(status);
}

}  // namespace netrelay
