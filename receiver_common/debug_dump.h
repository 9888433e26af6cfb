// Debugging aids of both receiver libraries: bit strings of 16-bit words and a dump of raw
// sample words. to_bin is the same in both and exported from here; each library exports its
// own print_buff on top of print_words, since the two print the word values differently.
#pragma once

#include <cstdint>

// Built into a front end (NORVA_EMBEDDED) nothing is exported.
#if (defined(__GNUC__) || defined(__clang__)) && !defined(NORVA_EMBEDDED)
#define RECEIVER_COMMON_EXPORT __attribute__((visibility("default")))
#else
#define RECEIVER_COMMON_EXPORT
#endif

extern "C" {

// Writes the 16 bits of value as '0'/'1', most significant first, and a NUL into out (17
// bytes); returns a pointer to the NUL.
RECEIVER_COMMON_EXPORT char* to_bin(uint16_t value, char* out);
}

namespace norva::common {

// Prints one line per whole group of 4 bytes: bit string and value of both 16-bit words,
// the values read as unsigned (0..65535) or as signed (-32768..32767).
void print_words(const void* buf, int length, bool as_signed);

}  // namespace norva::common
