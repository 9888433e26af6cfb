/*
 * Tests lineproto's UTF-8 handling over a table of texts: is_valid_utf8 must agree with the
 * expected validity, and utf8_replace_invalid must give the repaired text. An embedded NUL,
 * four-byte sequences and U+10FFFF are accepted unchanged. Overlongs, surrogates, values above
 * U+10FFFF, stray continuations and truncations are each repaired. A separate test checks
 * decode_utf8 on the one sequence at the start of its input.
 */
#include "lineproto/utf8.h"

#include <gtest/gtest.h>

#include <string>

#include "case_name.h"

namespace {

#define FFFD "\xEF\xBF\xBD"

// Each text with its validity and its repaired form (one U+FFFD per maximal bad subpart).
struct Utf8Case {
  std::string text;
  bool valid;
  std::string repaired;
};

// Prints a parameter as hex escapes of its bytes so gtest shows invalid input readably; masking
// with 0xFF undoes sign extension where char is signed, so byte 0x80 prints as 80 and not
// ffffff80.
void PrintTo(const Utf8Case& c, std::ostream* os) {
  for (const char ch : c.text) *os << "\\x" << std::hex << (static_cast<unsigned>(ch) & 0xFF);
}

class Utf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8, ValidityAndRepair) {
  EXPECT_EQ(lineproto::is_valid_utf8(GetParam().text), GetParam().valid);
  EXPECT_EQ(lineproto::utf8_replace_invalid(GetParam().text), GetParam().repaired);
}

// The counts of U+FFFD follow maximal subparts: "\xE2\x80" is a valid prefix cut short and becomes
// one, while in "\xC0\xAF" the lead byte never starts a sequence, so each byte becomes its own.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8,
    ::testing::Values(Utf8Case{"", true, ""}, Utf8Case{"ascii {\"t\":1}", true, "ascii {\"t\":1}"},
                      Utf8Case{std::string("nul\0inside", 10), true,
                               std::string("nul\0inside", 10)},
                      Utf8Case{"\xC2\xB7\xE2\x80\x93\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", true,
                               "\xC2\xB7\xE2\x80\x93\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
                      Utf8Case{"a\xFFz", false, "a" FFFD "z"},          // impossible byte
                      Utf8Case{"\x80\x80", false, FFFD FFFD},           // stray continuations
                      Utf8Case{"\xC0\xAF", false, FFFD FFFD},           // overlong lead
                      Utf8Case{"\xE0\x80\xAF", false, FFFD FFFD FFFD},  // overlong
                      Utf8Case{"\xE2\x80", false, FFFD},                // truncated at the end
                      Utf8Case{"\xE2\x80z", false, FFFD "z"},           // truncated before ASCII
                      Utf8Case{"\xC3(", false, FFFD "("},
                      Utf8Case{"\xED\xA0\x80", false, FFFD FFFD FFFD},           // surrogate
                      Utf8Case{"\xF4\x90\x80\x80", false, FFFD FFFD FFFD FFFD},  // above U+10FFFF
                      Utf8Case{"\xF0\x9F\x98", false, FFFD}),
    [](const ::testing::TestParamInfo<Utf8Case>& p) {
      return norva::test::spelled_name(p.param.text);
    });

TEST(Utf8Decode, CodePointsAndLengths) {
  // The length of 3 covers only the en dash, so decoding stops before "rest".
  const auto a = lineproto::decode_utf8("\xE2\x80\x93rest");
  EXPECT_TRUE(a.valid);
  EXPECT_EQ(a.length, 3u);
  EXPECT_EQ(a.code_point, 0x2013u);
  const auto b = lineproto::decode_utf8("\xF4\x8F\xBF\xBF");
  EXPECT_TRUE(b.valid);
  EXPECT_EQ(b.code_point, 0x10FFFFu);
  const auto c = lineproto::decode_utf8("\xF0\x9F\x98");  // a maximal subpart of three bytes
  EXPECT_FALSE(c.valid);
  EXPECT_EQ(c.length, 3u);
}

#undef FFFD

}  // namespace
