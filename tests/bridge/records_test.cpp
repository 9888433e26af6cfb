// Text building blocks of netrelay: escaping, the "info" record, gain positions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "bridge/json_text.h"
#include "bridge/tuner_profiles.h"

namespace {

using netrelay::build_info_record;
using netrelay::select_profile;

TEST(EscapeJsonText, BackslashQuoteAndControlCharactersChange) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a\"b", "a\\\"b"},
      {"a\\b", "a\\\\b"},
      {"\\\"", "\\\\\\\""},
      {"tab\tnew\nline\x01", "tab\\u0009new\\u000aline\\u0001"},
      {std::string("\0\x1f\x1a\x7f", 4), "\\u0000\\u001f\\u001a\x7f"},
      {"\xE2\x80\x93 \xC2\xB7", "\xE2\x80\x93 \xC2\xB7"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(netrelay::escape_json_text(in), out) << in;
}

TEST(InfoRecord, EscapesTheAddressButNotTheTunerName) {
  // Type 5 picks the R820T profile, and the address holds a quote and a backslash.
  const std::string rec = build_info_record(select_profile(5), netrelay::R820T_GAINS, "h\"x\\");
  const std::string start = "{\"t\":\"info\",\"name\":\"rtl_tcp \xC2\xB7 R820T @ h\\\"x\\\\\",";
  EXPECT_EQ(rec.substr(0, start.size()), start);
  // The prefix has spaces of its own. After it, the first space must be the one inside the first
  // gain string, so no space separates fields.
  EXPECT_EQ(rec.find(' ', start.size()), rec.find(" dB"));  // no spaces outside strings
}

TEST(InfoRecord, GainStringsHaveOneDecimal) {
  const std::int32_t gains[] = {-10, -5, 0, 9, 496, 1000};
  // Gains are in tenths of a dB. -5 becomes "-0.5 dB", keeping the sign with a zero integer part,
  // and 496 becomes "49.6 dB".
  const std::string rec = build_info_record(select_profile(0), gains, "a");
  EXPECT_NE(rec.find("\"gains\":[\"-1.0 dB\",\"-0.5 dB\",\"0.0 dB\",\"0.9 dB\",\"49.6 dB\","
                     "\"100.0 dB\"]"),
            std::string::npos)
      << rec;
}

TEST(TunerProfiles, TableAndFallback) {
  EXPECT_EQ(select_profile(1).name, "E4000");
  EXPECT_EQ(select_profile(1).gains.size(), 14u);
  EXPECT_EQ(select_profile(6).name, "R828D");
  // Unknown types share one fallback: name "?", range 24 MHz to 1766 MHz, and 29 gains.
  for (const std::uint32_t t : {0u, 7u, 0xFFFFFFFFu}) {
    EXPECT_EQ(select_profile(t).name, "?");
    EXPECT_EQ(select_profile(t).range_low_hz, 24000000.0);
    EXPECT_EQ(select_profile(t).range_high_hz, 1766000000.0);
    EXPECT_EQ(select_profile(t).gains.size(), 29u);
  }
}

TEST(GainPosition, TruncatesAndLimits) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<std::optional<double>, std::size_t> cases[] = {
      {std::nullopt, 0}, {0.0, 0},     {3.7, 3},  {-1.0, 0}, {-0.5, 0},         {28.0, 28},
      {29.0, 28},        {1000.0, 28}, {inf, 28}, {-inf, 0}, {std::nan(""), 0}, {1e300, 28}};
  for (const auto& [index, pos] : cases) {
    // Positions truncate toward zero and are clamped to 0…28 for 29 gains. Examples: 3.7 gives 3
    // and 29.0 gives 28. No index and NaN both give 0.
    EXPECT_EQ(netrelay::gain_position(index, 29), pos) << index.value_or(-99);
  }
}

}  // namespace
