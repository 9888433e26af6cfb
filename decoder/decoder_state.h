// All state of the decoder, owned by its loop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dialwatch {

// The single steady tone being followed from block to block.
struct ToneTracker {
  bool active = false;
  double freq_sum = 0.0;     // sum of the block frequencies of the hit blocks, Hz
  std::uint32_t hits = 0;    // number of hit blocks
  double level_sum = 0.0;    // sum of level_db over the hit blocks
  std::uint32_t misses = 0;  // blocks without the tone since the last hit
};

struct DecoderState {
  bool lang_de = false;
  double rate_hz = 48000.0;
  std::uint64_t block_len = 1200;
  std::vector<float> pending;  // samples not yet cut into blocks, in arrival order
  std::uint64_t total_samples = 0;
  double level_db = -120.0;
  std::uint64_t next_status_at = 0;
  bool squelch_open = false;
  std::uint32_t sequence_count = 0;
  std::uint32_t tone_count = 0;
  bool audio_seen = false;
  std::uint64_t expected_seq = 0;  // meaningful once audio_seen is set

  // DTMF
  std::string sequence_digits;
  std::optional<char> prev_digit;
  std::optional<char> last_emitted;
  std::uint64_t last_digit_at = 0;

  ToneTracker tone;
};

}  // namespace dialwatch
