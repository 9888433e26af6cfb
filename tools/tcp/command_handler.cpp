/*
 * Turns one client's rtl_tcp settings into calls on the shared receiver and on the client's own
 * sample pipeline. start() sets up the session's first state and refuses the client when no rate
 * plan exists. apply() later takes batches of the latest values. Both hold the shared settings
 * mutex and ask the shared receiver again whether this client steers, so a client that has just
 * become the steering one first pushes its remembered direct sampling, frequency, correction and
 * gain to the receiver. A steering client changes the receiver itself. Any other client moves only
 * its channel target and digital gain, which is measured against the receiver's gain kept in the
 * shared state.
 */
#include "tools/tcp/command_handler.h"

#include <cmath>
#include <new>

#include "receivers/setting_rules.h"

namespace norva::tcp {

namespace {

// A failing query gives an empty list rather than a partial one, and start() reports that as an
// empty rate table.
std::vector<double> offered_rates(Receiver& receiver) {
  std::vector<double> rates;
  if (receiver.sample_rates(rates) != 0) rates.clear();
  return rates;
}

}  // namespace

CommandHandler::CommandHandler(SharedReceiver& shared, int id, SamplePipeline& pipeline,
                               std::FILE* log, std::string name)
    : shared_(shared),
      receiver_(shared.receiver()),
      id_(id),
      pipeline_(pipeline),
      log_(log),
      name_(std::move(name)) {}

std::optional<double> CommandHandler::corrected_frequency(std::uint32_t hz, std::int32_t ppm) {
  return norva::receivers::corrected_frequency(static_cast<double>(hz), static_cast<double>(ppm));
}

bool CommandHandler::start(const StreamSettings& settings, std::string& refusal) {
  // Holding the lock keeps the steering check and every receiver call below from interleaving with
  // another client's start() or apply().
  std::lock_guard lock(shared_.settings_mutex());
  const char* kind = norva::receivers::kind_name(receiver_.kind());
  // Kept for set_rate(), which chooses the receiver's rate from this list when no client has set
  // one yet.
  offered_rates_ = offered_rates(receiver_);
  // Checked against every offered rate first, so a client whose rate none of them can make is
  // refused before anything on the receiver changes.
  if (!dsp::plan_rates(settings.sample_rate, offered_rates_)) {
    refusal = std::string("the ") + kind + " receiver offers no sample rate to make " +
              std::to_string(settings.sample_rate) + " S/s from" +
              (offered_rates_.empty() ? " (its rate table is empty: unknown firmware?)" : "");
    return false;
  }
  // When the receiver has no rate yet, a zero from choose_rate means none of the offered rates is
  // the one the span needs.
  if (shared_.rate() == 0 && shared_.choose_rate(offered_rates_) == 0) {
    refusal = std::string("the ") + kind + " receiver does not offer the rate --span asks for";
    return false;
  }
  bool taken = false;
  steering_ = shared_.steers(id_, taken);
  // Resets the per-client state to the starting values: no plan, no correction, automatic gain,
  // direct sampling off and digital AGC off.
  plan_.reset();
  ppm_ = 0;
  manual_gain_ = false;
  gain_tenths_ = 0;
  direct_sampling_ = 0;
  pipeline_.set_agc(false);
  if (steering_) {
    check(receiver_.set_direct_sampling(0), "direct sampling");
  } else if (shared_.rate() == 0) {
    // The first client while the receiver's frequency is fixed: the receiver there, at the
    // gain every client's digital gain is measured from.
    if (auto center = shared_.fixed_center_hz()) {
      check(receiver_.set_direct_sampling(0), "direct sampling");
      double actual = 0;
      // On success the shared centre becomes the frequency the receiver reports it reached, and
      // channels are placed relative to that frequency.
      if (check(receiver_.set_frequency(*center, actual), "frequency")) {
        shared_.set_center(actual);
        std::fprintf(log_, "norva-tcp: the receiver at %u Hz, every client a channel in its band\n",
                     *center);
      }
      // Automatic gain here sets the shared gain in dB, which every non-steering client's digital
      // gain is measured from.
      const GainSetting g = automatic_gain_setting();
      if (check(set_gain(g), "gain")) shared_.set_gain_db(norva::receivers::overall_db(g));
    }
  }
  // Tuning comes before set_rate because set_rate builds the channel from pipeline_.target(). With
  // a correction of 0 and new_ppm false, no correction line is logged.
  tune(settings.frequency_hz, 0, false);
  apply_gain();
  // Only the rate decides whether the session starts. A refused frequency or gain is logged, but
  // the session still starts.
  refusal = set_rate(settings.sample_rate);
  return refusal.empty();
}

// A single command is wrapped as a one-entry batch so it takes the same locked path.
void CommandHandler::apply(const Command& command) {
  PendingSettings one;
  one.add(command);
  apply(one);
}

void CommandHandler::apply(const PendingSettings& s) {
  std::lock_guard lock(shared_.settings_mutex());
  bool taken = false;
  // When `taken` comes back true, this client has just become the steering one. The receiver is
  // given this client's remembered state before the new settings are applied.
  steering_ = shared_.steers(id_, taken);
  if (taken) {
    // The new steering client: the receiver takes its settings, then its command.
    std::fprintf(log_, "norva-tcp: %s steers the receiver now\n", name_.c_str());
    check(receiver_.set_direct_sampling(direct_sampling_), "direct sampling");
    tune(frequency_hz_, ppm_, false);
    apply_gain();
  }
  apply_locked(s);
}

void CommandHandler::apply_locked(const PendingSettings& s) {
  // Direct sampling is remembered even when it is ignored, so it reaches the receiver if this
  // client later takes over steering.
  if (s.direct_sampling) {
    if (steering_) {
      direct_sampling_ = *s.direct_sampling;
      check(receiver_.set_direct_sampling(*s.direct_sampling), "direct sampling");
      std::fprintf(log_, "norva-tcp: direct sampling %u\n", *s.direct_sampling);
    } else {
      direct_sampling_ = *s.direct_sampling;
      std::fprintf(log_,
                   "norva-tcp: %s: direct sampling %u ignored (only the steering client sets "
                   "the receiver)\n",
                   name_.c_str(), *s.direct_sampling);
    }
  }
  // The refusal text is dropped here because set_rate has already logged it.
  if (s.sample_rate) set_rate(*s.sample_rate);
  // A ppm on its own retunes the last frequency, and a frequency on its own keeps the last
  // correction. new_ppm is true only when a correction was sent.
  if (s.ppm || s.frequency_hz)
    tune(s.frequency_hz.value_or(frequency_hz_), s.ppm.value_or(ppm_), s.ppm.has_value());
  // By index, the position is clamped, so index 100 gives the last entry of the gain list.
  // Otherwise the value is already in tenths of dB.
  if (s.gain)
    gain_tenths_ =
        s.gain->by_index ? gain_at_index(s.gain->value) : static_cast<std::int32_t>(s.gain->value);
  if (s.manual_gain) manual_gain_ = *s.manual_gain;
  // A gain that arrives in automatic mode is stored but not applied. It takes effect when manual
  // gain is turned on later.
  if (s.manual_gain || (s.gain && manual_gain_)) apply_gain();
  if (s.agc) {
    pipeline_.set_agc(*s.agc);
    const std::string who = steering_ ? std::string() : name_ + ": ";
    std::fprintf(log_, "norva-tcp: %sdigital AGC %s\n", who.c_str(), *s.agc ? "on" : "off");
  }
}

std::string CommandHandler::set_rate(std::uint32_t rate) {
  // The receiver's rate is set once, by the first client to start, and shared from then on.
  double receiver_rate = shared_.rate();
  // When the shared rate is zero, no client has set the receiver's rate yet, so this client
  // chooses it and sets it on the hardware below.
  const bool first = receiver_rate == 0;
  if (first) receiver_rate = shared_.choose_rate(offered_rates_);
  std::optional<dsp::RatePlan> plan;
  // The plan is made against the single receiver rate. A client rate outside
  // kMinClientRate..kMaxClientRate, or no chosen receiver rate, gives no plan.
  if (dsp::client_rate_accepted(rate) && receiver_rate > 0) {
    const double one[] = {receiver_rate};
    plan = dsp::plan_rates(rate, one);
  }
  if (!plan) {
    std::fprintf(log_, "norva-tcp: sample rate %u refused (%u to %u S/s), rate unchanged\n", rate,
                 dsp::kMinClientRate, dsp::kMaxClientRate);
    return "no rate plan for " + std::to_string(rate) + " S/s";
  }
  if (first) {
    double actual = 0;
    const int rc = receiver_.set_sample_rate(plan->receiver_rate, actual);
    if (!check(rc, "sample rate")) {
      std::string why = "the receiver did not take " +
                        std::to_string(static_cast<long long>(plan->receiver_rate)) +
                        " S/s: " + receiver_.error_text(rc);
      std::fprintf(log_, "norva-tcp: sample rate %u refused (%s), rate unchanged\n", rate,
                   why.c_str());
      return why;
    }
    try {
      // The shared rate is recorded only after the hardware has taken it. An allocation failure
      // here is reported as a refusal.
      shared_.set_rate(plan->receiver_rate);
    } catch (const std::bad_alloc&) {
      std::fprintf(log_, "norva-tcp: sample rate %u refused (out of memory), rate unchanged\n",
                   rate);
      return "its channel could not be made (out of memory)";
    }
  }
  // The channel is designed here, off the DSP thread, and swapped in at its next block.
  try {
    // The channel's offset is the target minus the shared centre. For example, a target of 100.2
    // MHz with a centre of 100.0 MHz places the channel at +200 kHz. A steering client's target is
    // the centre itself, so its offset is 0.
    pipeline_.set_channel(std::make_unique<dsp::Channel>(
        *shared_.splitter(), pipeline_.target() - shared_.center(), rate));
  } catch (const std::bad_alloc&) {
    std::fprintf(log_, "norva-tcp: sample rate %u refused (out of memory), rate unchanged\n", rate);
    return "its filter could not be made (out of memory)";
  }
  // plan_ changes only after every step has succeeded, so a refusal leaves the rate in effect
  // unchanged.
  plan_ = plan;
  // A client that does not steer names itself: its rate is its channel's alone.
  const std::string who = steering_ ? std::string() : name_ + ": ";
  std::fprintf(log_, "norva-tcp: %ssample rate %u S/s (receiver at %.0f S/s)\n", who.c_str(), rate,
               plan->receiver_rate);
  return {};
}

void CommandHandler::tune(std::uint32_t hz, std::int32_t ppm, bool new_ppm) {
  using norva::receivers::kMaxFrequencyHz;
  using norva::receivers::kMinFrequencyHz;
  // Both refusals below return before frequency_hz_ and ppm_ are assigned, so the last good pair
  // stays in effect.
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
  if (steering_) {
    double actual = 0;
    // For a steering client, the frequency the receiver reports becomes both the shared centre and
    // the channel target, which puts its channel at the centre.
    if (!check(receiver_.set_frequency(*corrected, actual), "frequency")) return;
    shared_.set_center(actual);
    pipeline_.set_target(actual, hz);
    if (new_ppm) std::fprintf(log_, "norva-tcp: frequency correction %d ppm\n", ppm);
    frequency_hz_ = hz;
    ppm_ = ppm;
    std::fprintf(log_, "norva-tcp: frequency %u Hz\n", frequency_hz_);
    return;
  }
  // A non-steering client moves only its pipeline target. The log gives its offset: for example,
  // 100.3 MHz against a 100.0 MHz centre logs +300000 Hz.
  pipeline_.set_target(*corrected, hz);
  if (new_ppm)
    std::fprintf(log_, "norva-tcp: %s: frequency correction %d ppm\n", name_.c_str(), ppm);
  frequency_hz_ = hz;
  ppm_ = ppm;
  std::fprintf(log_, "norva-tcp: %s: channel at %u Hz (%+.0f Hz from the receiver's centre)\n",
               name_.c_str(), hz, *corrected - shared_.center());
}

// The LNA is set first. If it fails, the VGA is skipped and the LNA's code is returned.
int CommandHandler::set_gain(const GainSetting& gain) {
  const int rc = receiver_.set_lna_level(gain.lna);
  return rc != 0 ? rc : receiver_.set_vga_level(gain.vga);
}

double CommandHandler::client_gain_db() const {
  return norva::receivers::overall_db(manual_gain_ ? gain_setting(gain_tenths_)
                                                   : automatic_gain_setting());
}

void CommandHandler::update_digital_gain() {
  // A steering client's channel gets 0 dB because the receiver carries its gain. Any other client
  // gets its gain minus the receiver's, so 40 dB against a receiver at 25 dB gives +15 dB.
  pipeline_.set_digital_gain_db(steering_ ? 0.0 : client_gain_db() - shared_.gain_db());
}

void CommandHandler::apply_gain() {
  GainSetting g = manual_gain_ ? gain_setting(gain_tenths_) : automatic_gain_setting();
  if (!steering_) {
    update_digital_gain();
    if (manual_gain_)
      std::fprintf(log_, "norva-tcp: %s: gain %.1f dB (digital, %+.1f dB on its channel)\n",
                   name_.c_str(), gain_tenths_ / 10.0, client_gain_db() - shared_.gain_db());
    else
      std::fprintf(log_, "norva-tcp: %s: automatic gain (digital, %+.1f dB on its channel)\n",
                   name_.c_str(), client_gain_db() - shared_.gain_db());
    return;
  }
  // The shared gain is recorded only when the receiver took the setting. The digital gain is
  // recomputed afterwards, so a steering client's channel stays at 0 dB.
  if (check(set_gain(g), "gain")) shared_.set_gain_db(norva::receivers::overall_db(g));
  update_digital_gain();
  if (manual_gain_)
    std::fprintf(log_, "norva-tcp: gain %.1f dB (LNA %u, VGA %u)\n", gain_tenths_ / 10.0, g.lna,
                 g.vga);
  else
    std::fprintf(log_, "norva-tcp: automatic gain (LNA %u, VGA %u)\n", g.lna, g.vga);
}

// Zero means success. Any other code is logged with the receiver's text for it and returns false,
// so callers skip the state changes that depend on it.
bool CommandHandler::check(int code, const char* what) {
  if (code == 0) return true;
  std::fprintf(log_, "norva-tcp: setting the %s failed: %s\n", what,
               receiver_.error_text(code).c_str());
  return false;
}

}  // namespace norva::tcp
