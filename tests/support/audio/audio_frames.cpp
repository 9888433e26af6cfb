/*
 * Encodes the frames declared in audio_frames.h into a growing byte vector. A frame is a kind
 * byte, a four-byte little-endian length and the payload. AudioStream splits a long run of samples
 * into audio frames whose sequence numbers continue one after another.
 */
#include "audio_frames.h"

#include <algorithm>
#include <bit>

namespace testaudio {
namespace {

// Writes the low `bytes` bytes of v, least significant first; any higher bytes are dropped.
void put_le(Bytes& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

void append_frame(Bytes& out, std::uint8_t kind, std::span<const std::uint8_t> payload) {
  out.push_back(kind);
  put_le(out, payload.size(), 4);
  out.insert(out.end(), payload.begin(), payload.end());
}

void append_command(Bytes& out, std::string_view json) {
  append_frame(out, 'J',
               std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(json.data()),
                                             json.size()));
}

void append_audio(Bytes& out, std::uint64_t sequence, std::span<const float> samples) {
  out.push_back('A');
  // The length covers the 8-byte sequence plus 4 bytes per float, so 480 samples give 1928.
  put_le(out, 8 + 4 * samples.size(), 4);
  put_le(out, sequence, 8);
  for (const float s : samples) put_le(out, std::bit_cast<std::uint32_t>(s), 4);
}

void AudioStream::send(std::span<const float> samples) {
  std::size_t at = 0;
  while (at < samples.size()) {
    // Sequence numbers count samples, not frames: with first 0, 1000 samples at 480 per frame give
    // frames numbered 0, 480 and 960, holding 480, 480 and 40 samples.
    const std::size_t n = std::min(frame_samples_, samples.size() - at);
    append_audio(out_, next_, samples.subspan(at, n));
    next_ += n;
    at += n;
  }
}

}  // namespace testaudio
