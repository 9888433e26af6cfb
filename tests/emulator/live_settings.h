// A host that changes settings while it streams: the first receiver of one kind streams
// through the library's asynchronous read on a thread of its own while the calling thread
// retunes it and changes both gains and the sample rate, round after round. Used in-process
// under a usbemu Testbed and, as a program of its own, under norva-emu.
#pragma once

#include <chrono>
#include <string>

namespace livesettings {

enum class Kind { kClassic, kKestrel };

struct Outcome {
  int rounds = 0;           // rounds of settings applied
  int setter_failures = 0;  // setters that returned an error
  long buffers = 0;         // buffers the stream delivered
  int read_result = 0;      // what the asynchronous read returned
  std::string failure;      // empty when every round went through and the stream kept going
};

// Opens receiver 0 of `kind`, streams from it at the higher of two sample rates for a second
// of samples, then applies `rounds` rounds of settings (frequency, LNA and VGA gain, and the
// sample rate, alternately the lower and the higher one), each followed by a wait for two more
// buffers. Every wait, and every round of setters, may take at most `limit`: longer is a
// stalled stream or setter. Cancels the read and closes the receiver at the end.
Outcome run(Kind kind, int rounds, std::chrono::milliseconds limit);

// One line: the counts and the failure, if any.
std::string describe(const Outcome& outcome);

}  // namespace livesettings
