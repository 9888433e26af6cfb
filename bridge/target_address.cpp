/*
 * Turns the host's address text into socket addresses. form_target adds the default port.
 * parse_socket_address accepts literal IPv4 "a.b.c.d:port" and bracketed IPv6 "[addr%scope]:port"
 * without any lookup. resolve_target falls back to getaddrinfo for everything else and returns
 * either the address list or a reason text for the error record. format_socket_address prints an
 * address back in the same literal forms for messages.
 */
#include "bridge/target_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <cerrno>
#include <cstring>

namespace netrelay {

std::string form_target(std::string_view address) {
  std::string target(address);
  // Any colon counts as a port separator, so an unbracketed IPv6 literal gets no default port.
  if (address.find(':') == std::string_view::npos) {
    target += ':';
    target += kDefaultPort;
  }
  return target;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  // One leading plus is allowed: "+80" gives 80, while "", "+" and "65536" give nothing.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after every digit, so the value never nears 32-bit overflow however long the text:
    // "655359" is rejected at its sixth digit.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::optional<SocketAddress> parse_socket_address(std::string_view target) {
  // The text is handed to inet_pton as a C string: a zero byte would cut it short and let a
  // text that is no socket address pass for the one before the zero.
  if (target.find('\0') != std::string_view::npos) return std::nullopt;
  SocketAddress out;
  if (!target.empty() && target.front() == '[') {
    const std::size_t close = target.find(']');
    // The bracket must be followed by a colon; "[::1]" with no port gives nothing here, and
    // resolve_target goes on to its own parsing.
    if (close == std::string_view::npos || target.substr(close + 1, 1) != ":") return std::nullopt;
    // Only digits are taken for the port here; anything else goes to the resolver path.
    const std::string_view port_text = target.substr(close + 2);
    if (!all_digits(port_text)) return std::nullopt;
    const auto port = parse_port(port_text);
    if (!port) return std::nullopt;
    std::string_view inside = target.substr(1, close - 1);
    std::uint32_t scope = 0;
    if (const std::size_t pct = inside.find('%'); pct != std::string_view::npos) {
      const std::string_view scope_text = inside.substr(pct + 1);
      // Ten decimal digits stay below 2^64, so the 64-bit sum cannot overflow before the 32-bit
      // range check.
      if (!all_digits(scope_text) || scope_text.size() > 10) return std::nullopt;
      std::uint64_t v = 0;
      for (const char c : scope_text) v = v * 10 + static_cast<std::uint64_t>(c - '0');
      if (v > 0xFFFFFFFFu) return std::nullopt;
      scope = static_cast<std::uint32_t>(v);
      inside = inside.substr(0, pct);
    }
    auto* sa = reinterpret_cast<sockaddr_in6*>(&out.storage);
    const std::string host(inside);
    // The scope has already been cut off, since inet_pton takes only the bare address.
    if (::inet_pton(AF_INET6, host.c_str(), &sa->sin6_addr) != 1) return std::nullopt;
    sa->sin6_family = AF_INET6;
    sa->sin6_port = htons(*port);
    sa->sin6_scope_id = scope;
    out.length = sizeof(sockaddr_in6);
    return out;
  }
  // The port follows the last colon.
  const std::size_t colon = target.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view port_text = target.substr(colon + 1);
  if (!all_digits(port_text)) return std::nullopt;
  const auto port = parse_port(port_text);
  if (!port) return std::nullopt;
  const std::string host(target.substr(0, colon));
  auto* sa = reinterpret_cast<sockaddr_in*>(&out.storage);
  // inet_pton accepts exactly four dotted decimal parts (no shorthand forms).
  if (::inet_pton(AF_INET, host.c_str(), &sa->sin_addr) != 1) return std::nullopt;
  sa->sin_family = AF_INET;
  sa->sin_port = htons(*port);
  out.length = sizeof(sockaddr_in);
  return out;
}

std::variant<std::vector<SocketAddress>, std::string> resolve_target(std::string_view target,
                                                                     std::string_view address) {
  // A literal address skips the resolver and gives a list of one.
  if (auto direct = parse_socket_address(target)) {
    return std::vector<SocketAddress>{*direct};
  }
  const auto reason = [&](std::string_view description) {
    std::string r = "address \"";
    r += address;
    r += "\": ";
    r += description;
    return r;
  };
  const std::size_t colon = target.rfind(':');  // always present: see form_target
  const std::string_view host_text = target.substr(0, colon);
  // Unlike the literal path, which requires all_digits, this path accepts a plus sign before the
  // port.
  const auto port = parse_port(target.substr(colon + 1));
  if (!port) return reason("invalid port value");
  if (host_text.find('\0') != std::string_view::npos) {
    return reason("host name contains a zero byte");
  }
  const std::string host(host_text);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // No service is passed, so each result gets the port written in below.
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0) {
    return reason(rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc));
  }
  std::vector<SocketAddress> list;
  for (const addrinfo* p = found; p; p = p->ai_next) {
    // Only IPv4 and IPv6 entries are kept, and only those whose length fits the storage, so the
    // memcpy never overruns it.
    if (p->ai_family != AF_INET && p->ai_family != AF_INET6) continue;
    if (p->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddress a;
    std::memcpy(&a.storage, p->ai_addr, p->ai_addrlen);
    a.length = p->ai_addrlen;
    if (p->ai_family == AF_INET) {
      reinterpret_cast<sockaddr_in*>(&a.storage)->sin_port = htons(*port);
    } else {
      reinterpret_cast<sockaddr_in6*>(&a.storage)->sin6_port = htons(*port);
    }
    list.push_back(a);
  }
  ::freeaddrinfo(found);
  // Reached when the resolver succeeded but gave no usable entry.
  if (list.empty()) {
    std::string r = "address \"";
    r += address;
    r += "\" not found";
    return r;
  }
  return list;
}

std::string format_socket_address(const SocketAddress& addr) {
  // Large enough for the text of either family.
  char text[INET6_ADDRSTRLEN] = {};
  std::string out;
  if (addr.family() == AF_INET) {
    const auto* sa = reinterpret_cast<const sockaddr_in*>(&addr.storage);
    ::inet_ntop(AF_INET, &sa->sin_addr, text, sizeof text);
    out.append(text);
    out.push_back(':');
    out += std::to_string(ntohs(sa->sin_port));
  } else {
    const auto* sa = reinterpret_cast<const sockaddr_in6*>(&addr.storage);
    ::inet_ntop(AF_INET6, &sa->sin6_addr, text, sizeof text);
    out.push_back('[');
    out.append(text);
    if (sa->sin6_scope_id != 0) {
      out += '%';
      out += std::to_string(sa->sin6_scope_id);
    }
    out += "]:";
    out += std::to_string(ntohs(sa->sin6_port));
  }
  return out;
}

}  // namespace netrelay
