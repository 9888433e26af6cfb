/*
 * Buffered reading of the host's framed input and the loop that dispatches frames. InputReader
 * serves read_exact and skip from one buffer, refilling it through lineproto::read_some only once
 * pos_ reaches end_; both return false when the input runs out. run_frames reads a five-byte
 * header, skips unwanted kinds and oversize payloads, reads the rest into a reused vector, hands
 * it to Decoder::handle_frame and, whichever way the loop ends, calls finish.
 */
#include "frame_input.h"

#include <unistd.h>
#include <algorithm>
#include <cstring>
#include <span>

#include "decoder.h"
#include "lineproto/input.h"

namespace dialwatch {

bool InputReader::refill() {
  const ssize_t n = lineproto::read_some(fd_, buf_.data(), buf_.size());
  // pos_ and end_ stay equal on failure, so every later call fails as well.
  if (n <= 0) return false;  // end of input or read failure
  pos_ = 0;
  end_ = static_cast<std::size_t>(n);
  return true;
}

bool InputReader::read_exact(std::uint8_t* dst, std::size_t n) {
  while (n > 0) {
    if (pos_ == end_ && !refill()) return false;
    const std::size_t take = std::min(n, end_ - pos_);
    std::memcpy(dst, buf_.data() + pos_, take);
    pos_ += take;
    dst += take;
    n -= take;
  }
  return true;
}

bool InputReader::skip(std::uint64_t n) {
  while (n > 0) {
    if (pos_ == end_ && !refill()) return false;
    // take never exceeds the bytes buffered, so narrowing it to size_t loses nothing.
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, end_ - pos_));
    pos_ += take;
    n -= take;
  }
  return true;
}

void run_frames(int fd, Decoder& decoder, std::size_t max_payload) {
  InputReader in(fd);
  std::vector<std::uint8_t> payload;
  for (;;) {
    std::uint8_t header[5];
    if (!in.read_exact(header, sizeof header)) break;
    // Bytes 1 to 4 are the length, least significant first: 00 01 00 00 gives 256.
    const std::uint32_t length = static_cast<std::uint32_t>(header[1]) |
                                 (static_cast<std::uint32_t>(header[2]) << 8) |
                                 (static_cast<std::uint32_t>(header[3]) << 16) |
                                 (static_cast<std::uint32_t>(header[4]) << 24);
    const bool wanted = header[0] == kFrameCommand || header[0] == kFrameAudio;
    const bool oversize =
        length > max_payload || (header[0] == kFrameCommand && length > kMaxCommandPayload);
    if (!wanted || oversize) {
      if (!in.skip(length)) break;
      continue;
    }
    // Grow the buffer as the payload arrives instead of trusting the header up front.
    payload.clear();
    bool complete = true;
    while (payload.size() < length) {
      const std::size_t have = payload.size();
      // The buffer at most doubles per step, starting at 64 KiB (64, 128, 256 KiB …), so memory
      // grows only with bytes that actually arrived.
      const std::size_t step =
          std::min<std::size_t>(length - have, std::max<std::size_t>(have, 64 * 1024));
      payload.resize(have + step);
      if (!in.read_exact(payload.data() + have, step)) {
        complete = false;
        break;
      }
    }
    if (!complete) break;
    decoder.handle_frame(header[0], std::span<const std::uint8_t>(payload.data(), length));
    // A frame over 1 MiB followed by one under 64 KiB frees the buffer.
    if (payload.capacity() > 1024 * 1024 && length < 64 * 1024) {
      std::vector<std::uint8_t>().swap(payload);  // give a one-off large frame's memory back
    }
  }
  decoder.finish();
}

}  // namespace dialwatch
