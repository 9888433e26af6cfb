// Command line of norva-sweep.
#pragma once

#include "command_line.h"
#include "receiver.h"

#include <cstdint>
#include <optional>
#include <string>

namespace norva::sweep {

struct SweepOptions {
  double start_hz = 0.0, stop_hz = 0.0;
  double bin_hz = 100e3;
  double rate_hz = 20e6;
  std::optional<double> gain_db;
  std::uint64_t samples_per_hop = 32768;
  std::optional<std::uint64_t> sweeps;  // nullopt: until stopped (or -e)
  std::optional<double> seconds;
  norva::receivers::Request device;
  std::string png_path;
  std::string out_path = "-";
};

using norva::tools::ShowHelp;
using norva::tools::ShowVersion;
using norva::tools::UsageError;
using ParseResult = norva::tools::ParseResult<SweepOptions>;

ParseResult parse_sweep_options(int argc, char** argv);
// The usage message when `bin_hz` is finer than the longest FFT allows at `rate_hz`.
std::optional<std::string> check_bin_width(double bin_hz, double rate_hz);
const char* sweep_usage();

}  // namespace norva::sweep
