// Turning the "open" address text into the socket addresses to try.
#pragma once

#include <sys/socket.h>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace netrelay {

inline constexpr std::string_view kDefaultPort = "1234";

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family() const { return storage.ss_family; }
};

// The address text with ":1234" appended when it holds no colon at all.
std::string form_target(std::string_view address);

// A port: decimal digits with an optional leading '+', value 0 to 65535.
std::optional<std::uint16_t> parse_port(std::string_view text);

// a.b.c.d:port or [ipv6]:port (optionally [ipv6%scope]:port with a numeric scope id).
std::optional<SocketAddress> parse_socket_address(std::string_view target);

// The ordered list of addresses for `target`, or the reason why there is none (the address
// text of the "open" command is quoted in the reason).
std::variant<std::vector<SocketAddress>, std::string> resolve_target(std::string_view target,
                                                                     std::string_view address);

// a.b.c.d:port, or [address]:port for IPv6 (with %scope when the scope id is set).
std::string format_socket_address(const SocketAddress& addr);

}  // namespace netrelay
