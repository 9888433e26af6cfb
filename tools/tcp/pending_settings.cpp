#include "tools/tcp/pending_settings.h"

namespace norva::tcp {

void PendingSettings::add(const rtltcp::Command& c) {
  using enum rtltcp::CommandCode;
  switch (c.code) {
    case kSetFrequency: frequency_hz = c.param; break;
    case kSetSampleRate: sample_rate = c.param; break;
    case kSetGainMode: manual_gain = c.param != 0; break;
    case kSetTunerGain: gain = Gain{false, c.param}; break;
    case kSetTunerGainByIndex: gain = Gain{true, c.param}; break;
    case kSetFrequencyCorrection: ppm = static_cast<std::int32_t>(c.param); break;
    case kSetAgcMode: agc = c.param != 0; break;
    case kSetDirectSampling: direct_sampling = c.param; break;
    default:
      // IF gain, test mode, offset tuning, crystal frequencies, bias tee and unknown codes:
      // nothing on these receivers corresponds; accepted and ignored.
      break;
  }
}

bool PendingSettings::empty() const {
  return !frequency_hz && !sample_rate && !manual_gain && !gain && !ppm && !agc && !direct_sampling;
}

}  // namespace norva::tcp
