// Command line of norva-rx.
#pragma once

#include "command_line.h"
#include "receiver.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace norva::rx {

enum class Format { kCf32, kCs16, kWav };

struct RxOptions {
  norva::receivers::Request device;  // -d; nothing set: the default receiver
  double frequency_hz = 0.0;
  double rate_hz = 0.0;
  std::optional<double> bandwidth_hz;
  std::optional<unsigned> lna;
  std::optional<unsigned> vga;
  std::optional<uint64_t> samples;  // -n
  std::optional<double> seconds;    // -t
  Format format = Format::kCf32;
  std::string spectrum_path;  // empty: none
  std::string out_path;       // "-" for stdout
};

using norva::tools::ShowHelp;
using norva::tools::ShowVersion;
using norva::tools::UsageError;
using ParseResult = norva::tools::ParseResult<RxOptions>;

ParseResult parse_rx_options(int argc, char** argv);
const char* rx_usage();

}  // namespace norva::rx
