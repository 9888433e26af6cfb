// Command line of norva-tcp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "receivers/receiver.h"
#include "tools/common/command_line.h"
#include "tools/tcp/stream_settings.h"

namespace norva::tcp {

struct TcpOptions {
  norva::receivers::Request device;  // -d: classic:N, kestrel:N or a serial
  std::string address = "127.0.0.1";
  std::uint16_t port = 1234;
  StreamSettings stream;                   // -f, -s
  unsigned max_clients = 8;                // --clients
  std::optional<std::uint32_t> center_hz;  // --center
  std::optional<std::uint32_t> span;       // --span
};

using norva::tools::ShowHelp;
using norva::tools::ShowVersion;
using norva::tools::UsageError;
using ParseResult = norva::tools::ParseResult<TcpOptions>;

ParseResult parse_tcp_options(const std::vector<std::string>& args);
const char* tcp_usage();

}  // namespace norva::tcp
