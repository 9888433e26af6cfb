#include "tools/tcp/command_handler.h"

#include "tools/tcp/gain_map.h"
#include "tools/tcp/rate_plan.h"

namespace norva_tcp {

CommandHandler::CommandHandler(Receiver& receiver, SamplePipeline& pipeline, std::FILE* log)
    : receiver_(receiver), pipeline_(pipeline), log_(log) {}

double CommandHandler::corrected_frequency(std::uint32_t hz, std::int32_t ppm) {
  return static_cast<double>(hz) / (1.0 + static_cast<double>(ppm) * 1e-6);
}

bool CommandHandler::start(const StreamSettings& settings) {
  offered_rates_ = receiver_.sample_rates();
  receiver_rate_ = 0;
  ppm_ = 0;
  manual_gain_ = false;
  gain_tenths_ = 0;
  pipeline_.set_agc(false);
  check(receiver_.set_direct_sampling(0), "direct sampling");
  frequency_hz_ = settings.frequency_hz;
  tune();
  apply_gain();
  return set_rate(settings.sample_rate);
}

void CommandHandler::apply(const Command& c) {
  switch (c.code) {
    case kSetFrequency:
      frequency_hz_ = c.param;
      tune();
      break;
    case kSetSampleRate: set_rate(c.param); break;
    case kSetGainMode:
      manual_gain_ = c.param != 0;
      apply_gain();
      break;
    case kSetTunerGain:
      gain_tenths_ = static_cast<std::int32_t>(c.param);
      if (manual_gain_) apply_gain();
      break;
    case kSetTunerGainByIndex:
      gain_tenths_ = gain_at_index(c.param);
      if (manual_gain_) apply_gain();
      break;
    case kSetFrequencyCorrection:
      ppm_ = static_cast<std::int32_t>(c.param);
      std::fprintf(log_, "norva-tcp: frequency correction %d ppm\n", ppm_);
      tune();
      break;
    case kSetAgcMode:
      pipeline_.set_agc(c.param != 0);
      std::fprintf(log_, "norva-tcp: digital AGC %s\n", c.param ? "on" : "off");
      break;
    case kSetDirectSampling:
      check(receiver_.set_direct_sampling(c.param), "direct sampling");
      std::fprintf(log_, "norva-tcp: direct sampling %u\n", c.param);
      break;
    default:
      // IF gain, test mode, offset tuning, crystal frequencies, bias tee and unknown codes:
      // nothing on these receivers corresponds; accepted and ignored.
      break;
  }
}

bool CommandHandler::set_rate(std::uint32_t rate) {
  std::optional<RatePlan> plan;
  if (client_rate_accepted(rate)) plan = plan_rates(rate, offered_rates_);
  if (!plan) {
    std::fprintf(log_, "norva-tcp: sample rate %u refused (%u to %u S/s), rate unchanged\n", rate,
                 kMinClientRate, kMaxClientRate);
    return false;
  }
  if (plan->receiver_rate != receiver_rate_) {
    check(receiver_.set_sample_rate(plan->receiver_rate), "sample rate");
    receiver_rate_ = plan->receiver_rate;
  }
  pipeline_.set_plan(*plan);
  std::fprintf(log_, "norva-tcp: sample rate %u S/s (receiver at %.0f S/s)\n", rate,
               plan->receiver_rate);
  return true;
}

void CommandHandler::tune() {
  check(receiver_.set_frequency(corrected_frequency(frequency_hz_, ppm_)), "frequency");
  std::fprintf(log_, "norva-tcp: frequency %u Hz\n", frequency_hz_);
}

void CommandHandler::apply_gain() {
  GainSetting g = manual_gain_ ? gain_setting(gain_tenths_) : automatic_gain_setting();
  check(receiver_.set_gain(g), "gain");
  if (manual_gain_)
    std::fprintf(log_, "norva-tcp: gain %.1f dB (LNA %u, VGA %u)\n", gain_tenths_ / 10.0, g.lna,
                 g.vga);
  else
    std::fprintf(log_, "norva-tcp: automatic gain (LNA %u, VGA %u)\n", g.lna, g.vga);
}

void CommandHandler::check(int code, const char* what) {
  if (code != 0)
    std::fprintf(log_, "norva-tcp: setting the %s failed: %s\n", what,
                 receiver_.error_name(code).c_str());
}

}  // namespace norva_tcp
