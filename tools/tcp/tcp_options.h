// Command line of norva-tcp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tools/common/receiver.h"

namespace norva_tcp {

struct TcpOptions {
  std::optional<norvatools::DeviceRequest> device;  // -d: classic:N, kestrel:N or a serial
  std::string address = "127.0.0.1";
  std::uint16_t port = 1234;
  std::uint32_t sample_rate = 2048000;
  std::uint32_t frequency_hz = 100000000;
};

struct ShowHelp {};
struct ShowVersion {};
struct UsageError {
  std::string message;
};

using ParseResult = std::variant<TcpOptions, ShowHelp, ShowVersion, UsageError>;

ParseResult parse_tcp_options(const std::vector<std::string>& args);
const char* tcp_usage();

}  // namespace norva_tcp
