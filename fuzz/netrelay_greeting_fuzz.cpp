// netrelay's handling of what a server and a host hand it at open: the 12-byte greeting, the
// address text (target forming and socket-address parsing, no name resolution) and the
// records built from them. Input: 12 greeting bytes, then the address text. Every record is
// one valid JSON object.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "bridge/rtl_tcp_client.h"
#include "bridge/target_address.h"
#include "bridge/tuner_profiles.h"
#include "check.h"
#include "json_check.h"
#include "lineproto/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 12) return 0;
  const std::span<const std::uint8_t, 12> greeting(data, 12);
  // Command lines are checked for UTF-8 before any field is taken from them.
  const std::string address = lineproto::utf8_replace_invalid(
      std::string_view(reinterpret_cast<const char*>(data) + 12, size - 12));

  const auto type = netrelay::greeting_tuner_type(greeting);
  FUZZ_CHECK(type.has_value() ==
             (std::string_view(reinterpret_cast<const char*>(data), 4) == "RTL0"));
  if (type) {
    const netrelay::TunerProfile& profile = netrelay::select_profile(*type);
    const std::string info = netrelay::build_info_record(profile, profile.gains, address);
    FUZZ_CHECK(fuzzcheck::JsonCheck::is_one_value(info));
  }
  FUZZ_CHECK(fuzzcheck::JsonCheck::is_one_value(netrelay::no_connection_record(address)));

  const std::string target = netrelay::form_target(address);
  FUZZ_CHECK(target.find(':') != std::string::npos);
  if (const auto parsed = netrelay::parse_socket_address(target)) {
    // What is printed for a parsed address parses back to the same address.
    const auto again = netrelay::parse_socket_address(netrelay::format_socket_address(*parsed));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->length == parsed->length);
    FUZZ_CHECK(std::memcmp(&again->storage, &parsed->storage, parsed->length) == 0);
  }
  return 0;
}
