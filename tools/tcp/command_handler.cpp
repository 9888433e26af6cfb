#include "tools/tcp/command_handler.h"

#include <new>

#include "receivers/setting_rules.h"

namespace norva::tcp {

namespace {

std::vector<double> offered_rates(Receiver& receiver) {
  std::vector<double> rates;
  if (receiver.sample_rates(rates) != 0) rates.clear();
  return rates;
}

}  // namespace

CommandHandler::CommandHandler(Receiver& receiver, SamplePipeline& pipeline, std::FILE* log)
    : receiver_(receiver), pipeline_(pipeline), log_(log) {}

std::optional<double> CommandHandler::corrected_frequency(std::uint32_t hz, std::int32_t ppm) {
  return norva::receivers::corrected_frequency(static_cast<double>(hz), static_cast<double>(ppm));
}

bool CommandHandler::start(const StreamSettings& settings, std::string& refusal) {
  const char* kind = norva::receivers::kind_name(receiver_.kind());
  offered_rates_ = offered_rates(receiver_);
  if (!dsp::plan_rates(settings.sample_rate, offered_rates_)) {
    refusal = std::string("the ") + kind + " receiver offers no sample rate to make " +
              std::to_string(settings.sample_rate) + " S/s from" +
              (offered_rates_.empty() ? " (its rate table is empty: unknown firmware?)" : "");
    return false;
  }
  plan_.reset();
  ppm_ = 0;
  manual_gain_ = false;
  gain_tenths_ = 0;
  pipeline_.set_agc(false);
  check(receiver_.set_direct_sampling(0), "direct sampling");
  tune(settings.frequency_hz, 0, false);
  apply_gain();
  refusal = set_rate(settings.sample_rate);
  return refusal.empty();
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
  if (s.ppm || s.frequency_hz)
    tune(s.frequency_hz.value_or(frequency_hz_), s.ppm.value_or(ppm_), s.ppm.has_value());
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

std::string CommandHandler::set_rate(std::uint32_t rate) {
  std::optional<dsp::RatePlan> plan;
  if (dsp::client_rate_accepted(rate)) plan = dsp::plan_rates(rate, offered_rates_);
  if (!plan) {
    std::fprintf(log_, "norva-tcp: sample rate %u refused (%u to %u S/s), rate unchanged\n", rate,
                 dsp::kMinClientRate, dsp::kMaxClientRate);
    return "no rate plan for " + std::to_string(rate) + " S/s";
  }
  // The filter first (it may fail), then the receiver: the new rate's samples meet it.
  try {
    pipeline_.set_plan(*plan);
  } catch (const std::bad_alloc&) {
    std::fprintf(log_, "norva-tcp: sample rate %u refused (out of memory), rate unchanged\n", rate);
    return "its filter could not be made (out of memory)";
  }
  if (!plan_ || plan->receiver_rate != plan_->receiver_rate) {
    double actual = 0;
    const int rc = receiver_.set_sample_rate(plan->receiver_rate, actual);
    if (!check(rc, "sample rate")) {
      // The receiver stays at the rate in effect: so does the filter.
      std::string why = "the receiver did not take " +
                        std::to_string(static_cast<long long>(plan->receiver_rate)) +
                        " S/s: " + receiver_.error_text(rc);
      std::fprintf(log_, "norva-tcp: sample rate %u refused (%s), rate unchanged\n", rate,
                   why.c_str());
      if (plan_) {
        try {
          pipeline_.set_plan(*plan_);
        } catch (const std::bad_alloc&) {
          std::fprintf(log_,
                       "norva-tcp: the filter in effect could not be restored (out of "
                       "memory)\n");
        }
      }
      return why;
    }
  }
  plan_ = plan;
  std::fprintf(log_, "norva-tcp: sample rate %u S/s (receiver at %.0f S/s)\n", rate,
               plan->receiver_rate);
  return {};
}

void CommandHandler::tune(std::uint32_t hz, std::int32_t ppm, bool new_ppm) {
  using norva::receivers::kMaxFrequencyHz;
  using norva::receivers::kMinFrequencyHz;
  const std::optional<double> corrected = corrected_frequency(hz, ppm);
  if (!corrected) {
    std::fprintf(log_,
                 "norva-tcp: frequency correction %d ppm refused (it leaves no frequency to tune "
                 "to), frequency and correction unchanged\n",
                 ppm);
    return;
  }
  if (!norva::receivers::frequency_in_range(*corrected)) {
    std::fprintf(log_,
                 "norva-tcp: frequency %u Hz refused (%.0f Hz after a %d ppm correction; the "
                 "receiver tunes from %.0f to %.0f Hz), frequency unchanged\n",
                 hz, *corrected, ppm, kMinFrequencyHz, kMaxFrequencyHz);
    return;
  }
  double actual = 0;
  if (!check(receiver_.set_frequency(*corrected, actual), "frequency")) return;
  if (new_ppm) std::fprintf(log_, "norva-tcp: frequency correction %d ppm\n", ppm);
  frequency_hz_ = hz;
  ppm_ = ppm;
  std::fprintf(log_, "norva-tcp: frequency %u Hz\n", frequency_hz_);
}

int CommandHandler::set_gain(const GainSetting& gain) {
  const int rc = receiver_.set_lna_level(gain.lna);
  return rc != 0 ? rc : receiver_.set_vga_level(gain.vga);
}

void CommandHandler::apply_gain() {
  GainSetting g = manual_gain_ ? gain_setting(gain_tenths_) : automatic_gain_setting();
  check(set_gain(g), "gain");
  if (manual_gain_)
    std::fprintf(log_, "norva-tcp: gain %.1f dB (LNA %u, VGA %u)\n", gain_tenths_ / 10.0, g.lna,
                 g.vga);
  else
    std::fprintf(log_, "norva-tcp: automatic gain (LNA %u, VGA %u)\n", g.lna, g.vga);
}

bool CommandHandler::check(int code, const char* what) {
  if (code == 0) return true;
  std::fprintf(log_, "norva-tcp: setting the %s failed: %s\n", what,
               receiver_.error_text(code).c_str());
  return false;
}

}  // namespace norva::tcp
