// The digital AGC front ends offer where a receiver has no hardware AGC: it levels complex
// float samples to a fixed RMS (-12 dBFS, room for peaks before an 8-bit range clips). Switched
// from any thread; run on the streaming thread, where each switch-on starts from fresh.
#pragma once

#include <atomic>
#include <complex>
#include <cstddef>
#include <memory>

namespace norva::dsp {

class DigitalAgc {
 public:
  DigitalAgc();  // throws std::bad_alloc
  ~DigitalAgc();
  DigitalAgc(const DigitalAgc&) = delete;
  DigitalAgc& operator=(const DigitalAgc&) = delete;

  // Any thread.
  void set_enabled(bool on) { requested_ = on; }
  bool enabled() const { return requested_; }

  // Streaming thread: levels `count` samples in place while enabled, else leaves them alone.
  void process(std::complex<float>* samples, std::size_t count);

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::atomic<bool> requested_{false};
  bool running_ = false;  // streaming thread only
};

}  // namespace norva::dsp
