// Applies the client's rtl_tcp commands to the receiver and the sample pipeline, while the
// receiver streams (the libraries allow settings from another thread during a read).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "rtltcp/command_packet.h"
#include "tools/tcp/pending_settings.h"
#include "tools/tcp/receiver.h"
#include "tools/tcp/sample_pipeline.h"

namespace norva_tcp {

using rtltcp::Command;
using enum rtltcp::CommandCode;

struct StreamSettings {
  std::uint32_t frequency_hz = 100000000;
  std::uint32_t sample_rate = 2048000;
};

class CommandHandler {
 public:
  // `log` receives one line per setting acted on or refused (stderr in the server).
  CommandHandler(Receiver& receiver, SamplePipeline& pipeline, std::FILE* log);

  // The starting state of a session: frequency, rate, automatic gain, AGC and direct
  // sampling off. False, with the reason in `refusal`, when the rate cannot be made from any
  // rate the receiver offers: the client cannot be served.
  bool start(const StreamSettings& settings, std::string& refusal);

  // The latest value of each waiting setting, in the order direct sampling, rate, frequency
  // (with its correction), gain, AGC.
  void apply(const PendingSettings& settings);
  void apply(const Command& command);

  // The frequency the library is asked for: the client's frequency corrected for a
  // reference that runs `ppm` parts per million fast.
  static double corrected_frequency(std::uint32_t hz, std::int32_t ppm);

 private:
  bool set_rate(std::uint32_t rate);
  void tune();
  void apply_gain();
  void check(int code, const char* what);

  Receiver& receiver_;
  SamplePipeline& pipeline_;
  std::FILE* log_;
  std::vector<double> offered_rates_;
  double receiver_rate_ = 0;
  std::uint32_t frequency_hz_ = 0;
  std::int32_t ppm_ = 0;
  bool manual_gain_ = false;
  std::int32_t gain_tenths_ = 0;
};

}  // namespace norva_tcp
