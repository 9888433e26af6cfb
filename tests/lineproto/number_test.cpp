/*
 * Checks lineproto::parse_number over a table. A whole text of optional sign, digits with an
 * optional point and exponent, or a case-insensitive inf, infinity or nan yields a double. An
 * empty text, surrounding spaces, hex, a bare point, a lone or dangling exponent, a doubled sign,
 * a cut-short word, a nan payload or a comma yields no value. A second test checks the saturating
 * double-to-integer conversions: truncation toward zero, clamping at the limits, and NaN giving
 * zero for the 32-bit ones.
 */
#include "lineproto/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "case_name.h"

namespace {

struct ParseCase {
  const char* text;
  std::optional<double> expected;  // NaN compares by isnan
};

class ParseNumber : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseNumber, AcceptsOnlyWholeDecimalText) {
  const ParseCase& c = GetParam();
  const auto got = lineproto::parse_number(c.text);
  ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
  if (!got) return;
  // NaN never equals itself under EXPECT_EQ, so a NaN expectation only checks that the result is
  // NaN; "+nAn" passes whatever sign the returned NaN carries.
  if (std::isnan(*c.expected)) {
    EXPECT_TRUE(std::isnan(*got)) << c.text;
  } else {
    EXPECT_EQ(*got, *c.expected) << c.text;
  }
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// An out-of-range exponent such as 1e400 must give infinity, not no value, while "infinit" is
// rejected because it stops short of a full word.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseNumber,
    ::testing::Values(ParseCase{"2048000", 2048000.0}, ParseCase{"100e6", 100e6},
                      ParseCase{"+1.5", 1.5}, ParseCase{"-5", -5.0}, ParseCase{"1E+3", 1000.0},
                      ParseCase{"2.5e-1", 0.25}, ParseCase{".5", 0.5}, ParseCase{"5.", 5.0},
                      ParseCase{"0.1", 0.1}, ParseCase{"inf", kInf}, ParseCase{"-Infinity", -kInf},
                      ParseCase{"NaN", kNaN}, ParseCase{"+nAn", kNaN}, ParseCase{"1e400", kInf},
                      ParseCase{"", std::nullopt}, ParseCase{".", std::nullopt},
                      ParseCase{"fast", std::nullopt}, ParseCase{" 5", std::nullopt},
                      ParseCase{"5 ", std::nullopt}, ParseCase{"0x10", std::nullopt},
                      ParseCase{"1e", std::nullopt}, ParseCase{"e5", std::nullopt},
                      ParseCase{"--5", std::nullopt}, ParseCase{"infinit", std::nullopt},
                      ParseCase{"nan(1)", std::nullopt}, ParseCase{"true", std::nullopt},
                      ParseCase{"1,5", std::nullopt}),
    [](const ::testing::TestParamInfo<ParseCase>& p) {
      return norva::test::spelled_name(p.param.text);
    });

TEST(Saturate, TruncatesTowardZeroAndClampsAtTheLimits) {
  struct U32 {
    double in;
    std::uint32_t out;
  };
  // -0.9 and 2.9 show truncation toward zero; 4294967295.9 truncates to the maximum, and
  // 4294967296.0 is the first value that must clamp.
  for (const U32& c : {U32{-5, 0}, U32{-0.9, 0}, U32{5e10, 4294967295u},
                       U32{4294967295.9, 4294967295u}, U32{4294967296.0, 4294967295u}, U32{2.9, 2},
                       U32{kNaN, 0}, U32{kInf, 4294967295u}, U32{-kInf, 0}}) {
    EXPECT_EQ(lineproto::saturate_u32(c.in), c.out) << c.in;
  }
  struct I32 {
    double in;
    std::int32_t out;
  };
  // -2147483647 - 1 spells the int32 minimum because the literal 2147483648 does not fit in an
  // int.
  for (const I32& c :
       {I32{-2.9, -2}, I32{2147483647.5, 2147483647}, I32{3e9, 2147483647},
        I32{-3e9, -2147483647 - 1}, I32{-2147483648.9, -2147483647 - 1}, I32{kNaN, 0}}) {
    EXPECT_EQ(lineproto::saturate_i32(c.in), c.out) << c.in;
  }
  EXPECT_EQ(lineproto::saturate_u64(1e30), UINT64_MAX);
  EXPECT_EQ(lineproto::saturate_u64(48000.7), 48000u);
  EXPECT_EQ(lineproto::saturate_i64(-1e30), INT64_MIN);
}

}  // namespace
