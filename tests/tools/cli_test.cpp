// The tools' shared number parsing: decimal numbers with k, M or G, nothing else.
#include <gtest/gtest.h>

#include "cli.h"

namespace {

TEST(ParseNumber, TakesDecimalNumbersWithUnitSuffixes) {
  const std::pair<const char*, double> cases[] = {
      {"2.4M", 2.4e6},       {"10M", 10e6},    {"1.5G", 1.5e9}, {"250k", 250e3},
      {"433.92M", 433.92e6}, {"2.4e6", 2.4e6}, {"100", 100.0},  {".5k", 500.0},
      {"-3", -3.0},          {"+7", 7.0},      {"1e-3", 1e-3}};
  for (const auto& [text, value] : cases) {
    const auto n = norva::tools::parse_number(text);
    ASSERT_TRUE(n.has_value()) << text;
    EXPECT_EQ(*n, value) << text;
  }
}

// Hexadecimal, blanks, other suffixes, infinities and half-numbers are refused, not read in
// part.
TEST(ParseNumber, RefusesWhatIsNotADecimalNumber) {
  for (const char* text :
       {"",    "0x100M", "0x10", "0X1p3", " 10M", "10M ", "10 M", "10m", "10K",   "10MHz", "10MM",
        "inf", "nan",    "infM", "1e400", "1e",   "M",    "-",    "+-1", "1.2.3", "e5"}) {
    EXPECT_FALSE(norva::tools::parse_number(text).has_value()) << "'" << text << "'";
  }
}

TEST(ParseCount, TakesWholeNumbersUpToTheLimit) {
  EXPECT_EQ(norva::tools::parse_count("31", 31), 31u);
  EXPECT_EQ(norva::tools::parse_count("0"), 0u);
  for (const char* text : {"32", "-1", "+1", "1k", "0x1", " 1", "1.0", ""}) {
    EXPECT_FALSE(norva::tools::parse_count(text, 31).has_value()) << "'" << text << "'";
  }
}

}  // namespace
