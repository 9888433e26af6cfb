// Deterministic raw sample buffers for the conversion tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace norva::test {

enum class Pattern {
  kSignal,     // mid-scale tone plus noise, odd lane weaker than even lane
  kFlagBits,   // like kSignal, with random bits 15 and 14
  kFullRange,  // any 16-bit word
  kMidScale,   // every word 8192
};

// The pattern's name in a test case name.
inline const char* pattern_name(Pattern pattern) {
  switch (pattern) {
    case Pattern::kSignal: return "signal";
    case Pattern::kFlagBits: return "flagbits";
    case Pattern::kFullRange: return "fullrange";
    case Pattern::kMidScale: return "midscale";
  }
  return "pattern";
}

inline std::vector<unsigned char> make_raw(Pattern pattern, uint64_t bytes, uint32_t seed) {
  std::vector<unsigned char> raw(bytes + 1);  // never empty, so data() is valid
  uint32_t state = seed * 2654435761u + 12345u;
  auto next = [&state]() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  for (uint64_t i = 0; i + 1 < bytes + 1; i += 2) {
    const uint64_t word_index = i / 2;
    const bool even = word_index % 2 == 0;
    uint32_t w = 0;
    switch (pattern) {
      case Pattern::kSignal:
      case Pattern::kFlagBits: {
        const int amplitude = even ? 3000 : 2600;
        const int phase = static_cast<int>((word_index / 2) % 64);
        const int tri = phase < 32 ? phase - 16 : 48 - phase;
        w = static_cast<uint32_t>(8192 + amplitude * tri / 16 + static_cast<int>(next() % 401) -
                                  200);
        if (pattern == Pattern::kFlagBits) w |= (next() & 3u) << 14;
        break;
      }
      case Pattern::kFullRange: w = next() & 0xFFFFu; break;
      case Pattern::kMidScale: w = 8192; break;
    }
    raw[i] = static_cast<unsigned char>(w & 0xFF);
    if (i + 1 < bytes) raw[i + 1] = static_cast<unsigned char>((w >> 8) & 0xFF);
  }
  return raw;
}

// Packs explicit even/odd word lists (same length, a multiple of 4) into a raw buffer.
inline std::vector<unsigned char> pack_words(const std::vector<int32_t>& even,
                                             const std::vector<int32_t>& odd) {
  std::vector<unsigned char> raw(even.size() * 4);
  for (size_t i = 0; i < even.size(); ++i) {
    const auto e = static_cast<uint16_t>(even[i]);
    const auto o = static_cast<uint16_t>(odd[i]);
    raw[4 * i] = static_cast<unsigned char>(e & 0xFF);
    raw[4 * i + 1] = static_cast<unsigned char>(e >> 8);
    raw[4 * i + 2] = static_cast<unsigned char>(o & 0xFF);
    raw[4 * i + 3] = static_cast<unsigned char>(o >> 8);
  }
  return raw;
}

inline uint32_t bits_of(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

}  // namespace norva::test
