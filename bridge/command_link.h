// The server connection used for sending rtl_tcp command packets.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "rtltcp/command_packet.h"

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
  // when there is no connection or the send fails. A packet waits at most kSendLimit for the
  // server to take it and goes out whole or not at all: a packet that found no room in that
  // time is dropped, one that was cut short is finished before the next one starts. Once a packet
  // has waited in vain, later packets are abandoned at once until the socket has room again, so a
  // server that reads no commands holds the command thread for kSendLimit once, not for every
  // packet.
  void send_command(std::uint8_t code, std::uint32_t param);

  static constexpr std::chrono::milliseconds kSendLimit{5000};

  // Tells the reader of the current connection (if any) to end quietly and shuts the
  // connection down, which wakes that reader from its receive.
  void retire_current();

  // Closes the connection held (if any) and holds `fd` instead, read by `reader`.
  void replace(int fd, std::shared_ptr<ReaderControl> reader);

 private:
  // Sends the pending bytes, waiting for room until `deadline`; true when all are out.
  bool push_pending(std::chrono::steady_clock::time_point deadline);

  std::mutex mutex_;
  int fd_ = -1;
  std::shared_ptr<ReaderControl> reader_;
  rtltcp::CommandPacket pending_{};  // the last packet; its last pending_len_ bytes are not out
  std::size_t pending_len_ = 0;
  bool stalled_ = false;  // the last packet waited in vain
};

}  // namespace netrelay
