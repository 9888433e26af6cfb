// Test signals for dialwatch: sines, DTMF keys, noise and silence, as float samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testaudio {

using Samples = std::vector<float>;

// n samples of amp·sin(2π·freq·(i + start)/rate).
Samples sine(double freq_hz, double amplitude, double rate_hz, std::size_t n,
             std::size_t start = 0);
// Sum of two sines of the same amplitude.
Samples two_tones(double f1_hz, double f2_hz, double amplitude, double rate_hz, std::size_t n);
// The key's row and column tones, each of the given amplitude; key is one of "123A456B789C*0#D".
Samples dtmf_key(char key, double amplitude, double rate_hz, std::size_t n);
Samples silence(std::size_t n);
// Uniform white noise in [−amp, amp) from a fixed seed (deterministic).
Samples noise(double amplitude, std::size_t n, std::uint64_t seed = 1);
// n samples of a constant value.
Samples constant(float value, std::size_t n);

// Appends b to a.
void append(Samples& a, const Samples& b);

// The samples scaled so that their mean square reads exactly `level_db` (re 1.0).
Samples scaled_to_level(Samples s, double level_db);

// `count` blocks of `block_len` samples of the key, each block generated on its own and
// scaled to `level_db`, so a decoder cutting the same blocks measures exactly that level.
Samples dtmf_blocks(char key, double level_db, double rate_hz, std::size_t block_len,
                    std::size_t count);

// Keys typed as `key_blocks` blocks of tone (see dtmf_blocks) followed by `gap_blocks`
// silent blocks each.
Samples dtmf_sequence(const char* keys, double level_db, double rate_hz, std::size_t block_len,
                      std::size_t key_blocks, std::size_t gap_blocks);

}  // namespace testaudio
