#include "tools/tcp/command_handler.h"

#include <new>

#include "receivers/frequency_correction.h"

#include "tools/tcp/gain_map.h"
#include "tools/tcp/rate_plan.h"

namespace norva_tcp {

CommandHandler::CommandHandler(Receiver& receiver, SamplePipeline& pipeline, std::FILE* log)
    : receiver_(receiver), pipeline_(pipeline), log_(log) {}

double CommandHandler::corrected_frequency(std::uint32_t hz, std::int32_t ppm) {
  return norva::receivers::corrected_frequency(hz, ppm);
}

bool CommandHandler::start(const StreamSettings& settings, std::string& refusal) {
  offered_rates_ = receiver_.sample_rates();
  if (!plan_rates(settings.sample_rate, offered_rates_)) {
    refusal = std::string("the ") + receiver_.kind() + " receiver offers no sample rate to make " +
              std::to_string(settings.sample_rate) + " S/s from" +
              (offered_rates_.empty() ? " (its rate table is empty: unknown firmware?)" : "");
    return false;
  }
  receiver_rate_ = 0;
  ppm_ = 0;
  manual_gain_ = false;
  gain_tenths_ = 0;
  pipeline_.set_agc(false);
  check(receiver_.set_direct_sampling(0), "direct sampling");
  frequency_hz_ = settings.frequency_hz;
  tune();
  apply_gain();
  if (!set_rate(settings.sample_rate)) {
    refusal = "its filter could not be made (out of memory)";
    return false;
  }
  return true;
}

void CommandHandler::apply(const Command& command) {
  PendingSettings one;
  one.add(command);
  apply(one);
}

void CommandHandler::apply(const PendingSettings& s) {
  if (s.direct_sampling) {
    check(receiver_.set_direct_sampling(*s.direct_sampling), "direct sampling");
    std::fprintf(log_, "norva-tcp: direct sampling %u\n", *s.direct_sampling);
  }
  if (s.sample_rate) set_rate(*s.sample_rate);
  if (s.ppm) {
    ppm_ = *s.ppm;
    std::fprintf(log_, "norva-tcp: frequency correction %d ppm\n", ppm_);
  }
  if (s.frequency_hz) frequency_hz_ = *s.frequency_hz;
  if (s.ppm || s.frequency_hz) tune();
  if (s.gain)
    gain_tenths_ =
        s.gain->by_index ? gain_at_index(s.gain->value) : static_cast<std::int32_t>(s.gain->value);
  if (s.manual_gain) manual_gain_ = *s.manual_gain;
  if (s.manual_gain || (s.gain && manual_gain_)) apply_gain();
  if (s.agc) {
    pipeline_.set_agc(*s.agc);
    std::fprintf(log_, "norva-tcp: digital AGC %s\n", *s.agc ? "on" : "off");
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
  // The filter first (it may fail), then the receiver: the new rate's samples meet it.
  try {
    pipeline_.set_plan(*plan);
  } catch (const std::bad_alloc&) {
    std::fprintf(log_, "norva-tcp: sample rate %u refused (out of memory), rate unchanged\n", rate);
    return false;
  }
  if (plan->receiver_rate != receiver_rate_) {
    check(receiver_.set_sample_rate(plan->receiver_rate), "sample rate");
    receiver_rate_ = plan->receiver_rate;
  }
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
