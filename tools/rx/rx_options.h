// Command line of norva-rx.
#pragma once

#include "command_line.h"
#include "receiver.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace norvarx {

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

using norvatools::ShowHelp;
using norvatools::ShowVersion;
using norvatools::UsageError;
using ParseResult = norvatools::ParseResult<RxOptions>;

ParseResult parse_rx_options(int argc, char** argv);
const char* rx_usage();

}  // namespace norvarx
