// Framed standard output shared by the command thread and every sample reader.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>

namespace netrelay {

inline constexpr std::uint8_t FRAME_JSON = 0x4A;  // 'J'
inline constexpr std::uint8_t FRAME_IQ = 0x49;    // 'I'

// Standard output behind one lock. A frame (8-byte header and payload) is written whole while
// the lock is held, so frames from different threads never interleave. Output goes straight
// to the descriptor, without stdio buffering, so there is nothing left to flush afterwards.
class OutputChannel {
 public:
  explicit OutputChannel(int fd) : fd_(fd) {}
  OutputChannel(const OutputChannel&) = delete;
  OutputChannel& operator=(const OutputChannel&) = delete;

  // Writes one frame; true only if every byte went out. On a failed write the rest of the
  // frame is not written.
  bool write_frame(std::uint8_t kind, const void* payload, std::size_t length);
  bool write_frame(std::uint8_t kind, std::string_view payload) {
    return write_frame(kind, payload.data(), payload.size());
  }

  enum class Outcome { Written, Failed, Withdrawn };
  // As write_frame, but writes nothing (Withdrawn) when `withdrawn` is set at the moment the
  // lock is held, or when the process is on its way out. A replaced sample reader uses this so
  // that none of its blocks can follow the record of the connection that replaced it, and
  // every reader so that no new frame starts once the process is ending.
  Outcome write_frame_unless(std::uint8_t kind, const void* payload, std::size_t length,
                             const std::atomic<bool>& withdrawn);

  // Ends the process with `status`, after writing `record` (if not empty) as a JSON frame.
  // A frame in progress on another thread is always completed first: this waits for the lock
  // as long as that write takes, like any program writing to a pipe (a host that closes its
  // end of the output ends the wait at once, the write then fails). The lock is never given
  // back, so nothing follows the last record. Only the first caller ends the process; a thread
  // that calls this later waits until it is gone.
  [[noreturn]] void end_process(int status, std::string_view record = {});

 private:
  bool write_locked(std::uint8_t kind, const void* payload, std::size_t length);

  int fd_;
  std::mutex mutex_;
  std::atomic<bool> ending_{false};  // set once, by the first end_process
};

}  // namespace netrelay
