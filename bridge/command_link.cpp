#include "bridge/command_link.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace netrelay {

void CommandLink::send_command(std::uint8_t code, std::uint32_t param) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (fd_ < 0) return;
  const std::uint8_t packet[5] = {code, static_cast<std::uint8_t>(param >> 24),
                                  static_cast<std::uint8_t>(param >> 16),
                                  static_cast<std::uint8_t>(param >> 8),
                                  static_cast<std::uint8_t>(param)};
  std::size_t sent = 0;
  while (sent < sizeof packet) {
    const ssize_t n = ::send(fd_, packet + sent, sizeof packet - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // abandoned without notice
    sent += static_cast<std::size_t>(n);
  }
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
}

}  // namespace netrelay
