// The "open" address text: default port, port syntax, numeric socket addresses, formatting.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "bridge/target_address.h"

namespace {

using namespace netrelay;

// form_target adds the default port ":1234" only when the text has no colon anywhere. An empty
// text therefore becomes ":1234", while "::1" already has colons and passes through unchanged,
// without a port.
TEST(TargetAddress, DefaultPortOnlyWithoutAnyColon) {
  EXPECT_EQ(form_target("10.0.0.2"), "10.0.0.2:1234");
  EXPECT_EQ(form_target(""), ":1234");
  EXPECT_EQ(form_target("host:99"), "host:99");
  EXPECT_EQ(form_target("::1"), "::1");
}

// parse_port accepts decimal digits with at most one leading plus sign, and leading zeros are
// allowed. It rejects an empty text, a bare sign, a minus sign, inner spaces, a doubled sign, and
// any value above 65535, including a digit run far too long for any integer type.
TEST(TargetAddress, PortSyntax) {
  const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
      {"0", 0},
      {"1234", 1234},
      {"+80", 80},
      {"65535", 65535},
      {"0080", 80},
      {"65536", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"8 0", std::nullopt},
      {"++1", std::nullopt},
      {"99999999999999999999", std::nullopt}};
  for (const auto& [text, port] : cases) EXPECT_EQ(parse_port(text), port) << text;
}

// Each text is parsed and then formatted. IPv6 needs brackets and comes back in compressed form,
// so "[0:0::1]" becomes "[::1]". A numeric scope id is kept, but a named scope is rejected, as are
// a missing port, unbracketed IPv6, bracketed IPv4 and host names.
TEST(TargetAddress, NumericSocketAddressesRoundTrip) {
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.0.1:1234", "127.0.0.1:1234"},
      {"[::1]:80", "[::1]:80"},
      {"[fe80::1%2]:7", "[fe80::1%2]:7"},
      {"[0:0::1]:5", "[::1]:5"},
  };
  for (const auto& [text, formatted] : cases) {
    const auto a = parse_socket_address(text);
    ASSERT_TRUE(a) << text;
    EXPECT_EQ(format_socket_address(*a), formatted);
  }
  for (const char* text : {"1.2.3:80", "1.2.3.4.5:80", "256.1.1.1:80", "[::1]", "::1:80",
                           "[::1%eth0]:80", "[1.2.3.4]:80", "host:80"}) {
    EXPECT_FALSE(parse_socket_address(text)) << text;
  }
  // A zero byte inside the text: not the address in front of it.
  using namespace std::string_view_literals;
  // The sv literals keep their embedded zero bytes in the length, so the parser must check the
  // whole view rather than stop at the first zero. A zero after the port is rejected too.
  for (const std::string_view text : {"127.0.0.1\0x:80"sv, "[::1\0x]:80"sv, "127.0.0.1:80\0"sv}) {
    EXPECT_FALSE(parse_socket_address(text)) << text.size();
  }
}

// resolve_target gets the formed target and, separately, the text as the user gave it. Its failure
// reason starts with that given text, so the empty input is quoted as "" even though ":1234" was
// resolved. Calling rfind with position 0 and getting 0 back is a prefix test.
TEST(TargetAddress, ResolutionReasonsQuoteTheAddressAsGiven) {
  const auto bad_port = resolve_target("127.0.0.1:65536", "127.0.0.1:65536");
  ASSERT_TRUE(std::holds_alternative<std::string>(bad_port));
  EXPECT_EQ(std::get<std::string>(bad_port).rfind("address \"127.0.0.1:65536\": ", 0), 0u);
  const auto empty = resolve_target(":1234", "");
  ASSERT_TRUE(std::holds_alternative<std::string>(empty));
  EXPECT_EQ(std::get<std::string>(empty).rfind("address \"\": ", 0), 0u);
  const auto resolved = resolve_target("localhost:+99", "localhost:+99");
  ASSERT_TRUE(std::holds_alternative<std::vector<SocketAddress>>(resolved));
  for (const auto& a : std::get<std::vector<SocketAddress>>(resolved)) {
    const std::string text = format_socket_address(a);
    // Every resolved address must end in ":99", which shows that "+99" was taken as port 99.
    EXPECT_EQ(text.substr(text.size() - 3), ":99") << text;
  }
}

}  // namespace
