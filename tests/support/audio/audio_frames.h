// Builds the byte stream a host sends to dialwatch: command frames and audio frames.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace testaudio {

using Bytes = std::vector<std::uint8_t>;

// Kind byte, 32-bit little-endian payload length, payload.
void append_frame(Bytes& out, std::uint8_t kind, std::span<const std::uint8_t> payload);
// A 'J' frame carrying the text as is.
void append_command(Bytes& out, std::string_view json);
// An 'A' frame: 64-bit little-endian sequence, then the samples as little-endian floats.
void append_audio(Bytes& out, std::uint64_t sequence, std::span<const float> samples);

// Writes audio frames of at most `frame_samples` samples each and keeps the running sample
// index, like a host does.
class AudioStream {
 public:
  explicit AudioStream(Bytes& out, std::size_t frame_samples = 480, std::uint64_t first = 0)
      : out_(out), frame_samples_(frame_samples), next_(first) {}
  void send(std::span<const float> samples);
  // Leaves out `count` samples from the running index (the next frame is out of sequence).
  void skip(std::uint64_t count) { next_ += count; }
  void set_next(std::uint64_t sequence) { next_ = sequence; }
  std::uint64_t next() const { return next_; }

 private:
  Bytes& out_;
  std::size_t frame_samples_;
  std::uint64_t next_;
};

}  // namespace testaudio
