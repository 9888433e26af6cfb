#include "lineproto/field.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "case_name.h"

namespace {

struct FieldCase {
  const char* line;
  const char* key;
  std::optional<std::string> expected;
};

class FindField : public ::testing::TestWithParam<FieldCase> {};

TEST_P(FindField, ReturnsRawValueText) {
  const FieldCase& c = GetParam();
  const auto got = lineproto::find_field(c.line, c.key);
  ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.line;
  if (got) {
    EXPECT_EQ(std::string(*got), *c.expected) << c.line;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FindField,
    ::testing::Values(FieldCase{R"({"t":"tune","hz":"100e6"})", "hz", "100e6"},
                      FieldCase{R"({"t":"tune","hz":2048000})", "hz", "2048000"},
                      FieldCase{R"({"t":"tune","hz":  2048000  })", "hz", "2048000"},
                      FieldCase{R"({"t":"tune","hz":" 2048000"})", "hz", " 2048000"},
                      FieldCase{R"({"t" : "open"})", "t", "open"},
                      // First occurrence only: the pattern "t" inside the address value wins.
                      FieldCase{R"({"address":"t","t":"open"})", "t", std::nullopt},
                      FieldCase{R"({"hz":"123)", "hz", std::nullopt},
                      FieldCase{R"({"hz":})", "hz", ""}, FieldCase{R"({"hz":)", "hz", ""},
                      FieldCase{R"({"hz")", "hz", std::nullopt},
                      FieldCase{R"({"other":1})", "hz", std::nullopt},
                      FieldCase{R"({"a":"x\"y"})", "a", "x\\"},
                      FieldCase{R"({"a":1,"a":2})", "a", "1"},
                      // Unicode White_Space: no-break space, en quad, ideographic space, tab.
                      FieldCase{"{\"hz\"\xC2\xA0:\xE2\x80\x80"
                                "42\xE3\x80\x80\t}",
                                "hz", "42"},
                      // A non-space non-ASCII character is kept.
                      FieldCase{"{\"n\": \xC3\xA9t\xC3\xA9 }", "n", "\xC3\xA9t\xC3\xA9"},
                      FieldCase{R"({"on":true})", "on", "true"},
                      FieldCase{R"({"hz": 5 ,"t":"rate"})", "hz", "5"}),
    // Lines that differ only in spacing or quoting share a brief name: the index tells them apart.
    [](const ::testing::TestParamInfo<FieldCase>& p) {
      return norva::test::brief_name(p.param.line) + "_" + std::to_string(p.index);
    });

}  // namespace
