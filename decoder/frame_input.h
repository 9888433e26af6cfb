// Reads the host's frames (kind byte, 32-bit little-endian length, payload) from a file
// descriptor and feeds them to a Decoder until the input ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dialwatch {

class Decoder;

// Largest payload the decoder takes in. Real hosts send small frames (a command object, or a
// few thousand samples); 16 MiB is four million samples, over a minute of audio at 48000 S/s.
// A larger frame's payload is read and thrown away in bounded chunks, and decoding goes on
// with the next frame (an audio frame dropped this way shows up as a gap).
inline constexpr std::size_t kMaxPayload = std::size_t{16} << 20;

// Largest command frame payload taken in. Commands are a few dozen bytes; a larger frame is
// skipped like an oversize one, so a huge command object can neither fill memory nor turn
// into one huge escaped record line.
inline constexpr std::size_t kMaxCommandPayload = std::size_t{1} << 20;

// Buffered reader over a file descriptor (64 KiB buffer, EINTR retried).
class InputReader {
 public:
  explicit InputReader(int fd) : fd_(fd), buf_(64 * 1024) {}
  // False when the input ended (or failed) before n bytes arrived.
  bool read_exact(std::uint8_t* dst, std::size_t n);
  bool skip(std::uint64_t n);

 private:
  bool refill();
  int fd_;
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

// The frame loop: reads frames until the input ends, hands each to the decoder, then lets the
// decoder close what is open. A frame cut short by the end of the input is dropped.
void run_frames(int fd, Decoder& decoder, std::size_t max_payload = kMaxPayload);

}  // namespace dialwatch
