/*
 * Formats 16-bit words as bit strings and prints raw buffers as pairs of words with their values
 * through print_message; print_words reuses two stack buffers that to_bin fills.
 */
#include "debug_dump.h"

#include <cstring>

#include "library_messages.h"

extern "C" {

char* to_bin(uint16_t value, char* out) {
  if (out == nullptr) return nullptr;
  for (int bit = 15; bit >= 0; --bit) *out++ = ((value >> bit) & 1u) != 0 ? '1' : '0';
  *out = '\0';
  return out;
}

}  // extern "C"

namespace norva::common {

void print_words(const void* buf, int length, bool as_signed) {
  if (buf == nullptr || length < 4) return;
  const auto* bytes = static_cast<const unsigned char*>(buf);
  char first[17];
  char second[17];
  for (int group = 0; group < length / 4; ++group) {
    uint16_t words[2];
    // memcpy avoids an unaligned or aliasing read of the bytes; the words take the host's byte
    // order.
    std::memcpy(words, bytes + 4 * group, sizeof words);
    to_bin(words[0], first);
    to_bin(words[1], second);
    const int v0 = as_signed ? static_cast<int16_t>(words[0]) : static_cast<int>(words[0]);
    const int v1 = as_signed ? static_cast<int16_t>(words[1]) : static_cast<int>(words[1]);
    print_message("%s % 6d  %s % 6d \r\n", first, v0, second, v1);
  }
}

}  // namespace norva::common
