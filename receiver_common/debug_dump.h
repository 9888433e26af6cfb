// Debugging aids exported by both receiver libraries: bit strings of 16-bit words and a dump
// of raw sample words.
#pragma once

#include <cstdint>

#if defined(__GNUC__) || defined(__clang__)
#define RECEIVER_COMMON_EXPORT __attribute__((visibility("default")))
#else
#define RECEIVER_COMMON_EXPORT
#endif

extern "C" {

// Writes the 16 bits of value as '0'/'1', most significant first, and a NUL into out (17
// bytes); returns a pointer to the NUL.
RECEIVER_COMMON_EXPORT char *to_bin(uint16_t value, char *out);

// Prints one line per whole group of 4 bytes: bit string and value of both 16-bit words.
RECEIVER_COMMON_EXPORT void print_buff(void *buf, int length);

}
