#include "dsp/digital_agc.h"

#include <new>

#include <liquid/liquid.h>

namespace norva::dsp {

namespace {
// Output level aimed at (RMS of the complex samples): -12 dBFS.
constexpr float kLevel = 0.25f;
constexpr float kBandwidth = 1e-3f;
}  // namespace

struct DigitalAgc::State {
  agc_crcf q = agc_crcf_create();
  State() {
    if (!q) throw std::bad_alloc();
    agc_crcf_set_bandwidth(q, kBandwidth);
    agc_crcf_set_scale(q, kLevel);
  }
  ~State() { agc_crcf_destroy(q); }
};

DigitalAgc::DigitalAgc() : state_(std::make_unique<State>()) {}

DigitalAgc::~DigitalAgc() = default;

void DigitalAgc::process(std::complex<float>* samples, std::size_t count) {
  const bool on = requested_;
  if (on && !running_) agc_crcf_reset(state_->q);  // each time on starts from fresh
  running_ = on;
  if (on) agc_crcf_execute_block(state_->q, samples, static_cast<unsigned>(count), samples);
}

}  // namespace norva::dsp
