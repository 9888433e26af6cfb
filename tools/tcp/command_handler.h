// Applies the client's rtl_tcp commands to the receiver and the sample pipeline, while the
// receiver streams (the libraries allow settings from another thread during a read).
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "receivers/receiver.h"
#include "rtltcp/command_packet.h"
#include "tools/tcp/gain_map.h"
#include "tools/tcp/pending_settings.h"
#include "dsp/rate_plan.h"
#include "tools/tcp/sample_pipeline.h"
#include "tools/tcp/stream_settings.h"

namespace norva::tcp {

using norva::receivers::Receiver;
using rtltcp::Command;
using enum rtltcp::CommandCode;

class CommandHandler {
 public:
  // `log` receives one line per setting acted on or refused (stderr in the server).
  CommandHandler(Receiver& receiver, SamplePipeline& pipeline, std::FILE* log);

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
  // Empty on success, else why the rate was not taken (the rate in effect is unchanged).
  std::string set_rate(std::uint32_t rate);
  // Tunes to `hz` with correction `ppm` (`new_ppm`: the client sent it); on success both
  // become the ones in effect, else the last good ones stay and one line says why.
  void tune(std::uint32_t hz, std::int32_t ppm, bool new_ppm);
  void apply_gain();
  int set_gain(const GainSetting& gain);
  bool check(int code, const char* what);

  Receiver& receiver_;
  SamplePipeline& pipeline_;
  std::FILE* log_;
  std::vector<double> offered_rates_;
  std::optional<dsp::RatePlan> plan_;  // the one in effect, taken by the receiver
  std::uint32_t frequency_hz_ = 0;
  std::int32_t ppm_ = 0;
  bool manual_gain_ = false;
  std::int32_t gain_tenths_ = 0;
};

}  // namespace norva::tcp
