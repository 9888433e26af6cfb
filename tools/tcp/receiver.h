// What the server needs of a receiver, over either library (libnorva or libnorva_sdr).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/tcp/gain_map.h"

namespace norva_tcp {

class Receiver {
 public:
  virtual ~Receiver() = default;

  // Called on the streaming thread with each converted buffer: interleaved I/Q floats,
  // `count` complex samples, valid only during the call.
  using SampleSink = std::function<void(const float* iq, std::uint32_t count)>;

  // "classic" or "kestrel".
  virtual const char* kind() const = 0;
  // Which one, as -d names it ("classic:0").
  virtual std::string describe() const = 0;
  // The sample rates the receiver offers, in Hz.
  virtual std::vector<double> sample_rates() = 0;

  // Settings; each returns the library's code (0 on success).
  virtual int set_sample_rate(double hz) = 0;
  virtual int set_frequency(double hz) = 0;
  virtual int set_gain(GainSetting gain) = 0;
  virtual int set_direct_sampling(std::uint32_t mode) = 0;

  // Streams until cancel() or until the stream fails (the receiver lost); blocks the
  // calling thread. Returns the library's result.
  virtual int stream(const SampleSink& sink) = 0;
  // Ends a running stream from another thread; no effect when none runs.
  virtual void cancel() = 0;
  // The library's name for a code.
  virtual std::string error_name(int code) const = 0;
};

}  // namespace norva_tcp
