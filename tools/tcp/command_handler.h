// Applies one client's rtl_tcp commands to its channel and, while it steers, to the shared
// receiver, while the receiver streams (the libraries allow settings from another thread
// during a read).
//
// The steering client's frequency tunes the receiver (its channel sits at the centre), its
// gain, direct sampling and correction set the receiver. Any other client's frequency (with
// its own correction) places only its channel in the band, its gain becomes a digital gain on
// its channel (its level relative to the receiver's gain, so the control still does what its
// user sees), its direct sampling is ignored. Every client's rate and AGC are its own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "dsp/rate_plan.h"
#include "receivers/receiver.h"
#include "rtltcp/command_packet.h"
#include "tools/tcp/gain_map.h"
#include "tools/tcp/pending_settings.h"
#include "tools/tcp/sample_pipeline.h"
#include "tools/tcp/shared_receiver.h"
#include "tools/tcp/stream_settings.h"

namespace norva::tcp {

using norva::receivers::Receiver;
using rtltcp::Command;
using enum rtltcp::CommandCode;

class CommandHandler {
 public:
  // `log` receives one line per setting acted on or refused (stderr in the server).
  // `id`: the client's id at `shared` (attach()); `name` how the log names it.
  CommandHandler(SharedReceiver& shared, int id, SamplePipeline& pipeline, std::FILE* log,
                 std::string name = "the client");

  // The starting state of a session: frequency, rate, automatic gain, AGC and direct
  // sampling off. False, with the reason in `refusal`, when the rate cannot be made from any
  // rate the receiver offers or the receiver refuses it: the client cannot be served.
  bool start(const StreamSettings& settings, std::string& refusal);

  // The latest value of each waiting setting, in the order direct sampling, rate, frequency
  // (with its correction), gain, AGC.
  void apply(const PendingSettings& settings);
  void apply(const Command& command);

  // The frequency the library is asked for: the client's frequency corrected for a
  // reference that runs `ppm` parts per million fast; nullopt for a correction that makes no
  // sense (see norva::receivers::corrected_frequency).
  static std::optional<double> corrected_frequency(std::uint32_t hz, std::int32_t ppm);

 private:
  // With the settings mutex held.
  void apply_locked(const PendingSettings& settings);
  // Empty on success, else why the rate was not taken (the rate in effect is unchanged).
  std::string set_rate(std::uint32_t rate);
  // Tunes to `hz` with correction `ppm` (`new_ppm`: the client sent it); on success both
  // become the ones in effect, else the last good ones stay and one line says why. A client
  // that does not steer places its channel there.
  void tune(std::uint32_t hz, std::int32_t ppm, bool new_ppm);
  void apply_gain();
  int set_gain(const GainSetting& gain);
  bool check(int code, const char* what);
  // The client's own gain in dB, manual or automatic.
  double client_gain_db() const;
  // The channel's digital gain for the client's gain and the receiver's.
  void update_digital_gain();

  SharedReceiver& shared_;
  Receiver& receiver_;
  const int id_;
  SamplePipeline& pipeline_;
  std::FILE* log_;
  const std::string name_;
  bool steering_ = false;
  std::vector<double> offered_rates_;
  std::optional<dsp::RatePlan> plan_;  // the one in effect
  std::uint32_t frequency_hz_ = 0;
  std::int32_t ppm_ = 0;
  bool manual_gain_ = false;
  std::int32_t gain_tenths_ = 0;
  std::uint32_t direct_sampling_ = 0;
};

}  // namespace norva::tcp
