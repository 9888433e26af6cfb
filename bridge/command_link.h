// The server connection used for sending rtl_tcp command packets.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace netrelay {

// Shared between a sample reader and the link: set when the reader's connection has been
// replaced by a newer one, so that the reader ends without a word.
struct ReaderControl {
  std::atomic<bool> retired{false};
};

class CommandLink {
 public:
  CommandLink() = default;
  CommandLink(const CommandLink&) = delete;
  CommandLink& operator=(const CommandLink&) = delete;

  // Sends one 5-byte packet (code, then the parameter big-endian). Dropped without notice
  // when there is no connection or the send fails.
  void send_command(std::uint8_t code, std::uint32_t param);

  // Tells the reader of the current connection (if any) to end quietly and shuts the
  // connection down, which wakes that reader from its receive.
  void retire_current();

  // Closes the connection held (if any) and holds `fd` instead, read by `reader`.
  void replace(int fd, std::shared_ptr<ReaderControl> reader);

 private:
  std::mutex mutex_;
  int fd_ = -1;
  std::shared_ptr<ReaderControl> reader_;
};

}  // namespace netrelay
