// Command line of norva-tcp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "receivers/receiver.h"
#include "tools/common/command_line.h"

namespace norva_tcp {

struct TcpOptions {
  norva::receivers::Request device;  // -d: classic:N, kestrel:N or a serial
  std::string address = "127.0.0.1";
  std::uint16_t port = 1234;
  std::uint32_t sample_rate = 2048000;
  std::uint32_t frequency_hz = 100000000;
};

using norvatools::ShowHelp;
using norvatools::ShowVersion;
using norvatools::UsageError;
using ParseResult = norvatools::ParseResult<TcpOptions>;

ParseResult parse_tcp_options(const std::vector<std::string>& args);
const char* tcp_usage();

}  // namespace norva_tcp
