// Number formats, JSON quoting, record shapes and the status texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "case_name.h"
#include "decoder/records.h"
#include "decoder/text_format.h"
#include "decoder/texts.h"

namespace {

using dialwatch::format_fixed;
using dialwatch::format_json_number;

// Non-finite inputs: format_fixed spells them as words, and format_json_number turns them into
// null.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One table row: the value, the number of digits after the point, and the exact expected text.
struct FixedCase {
  double value;
  int precision;
  const char* text;
};

class FixedFormat : public ::testing::TestWithParam<FixedCase> {};

TEST_P(FixedFormat, MatchesFixedPointText) {
  const FixedCase& c = GetParam();
  // The failure message shows the value and its precision in format-spec style, so the failing row
  // can be identified.
  EXPECT_EQ(format_fixed(c.value, c.precision), c.text) << c.value << " {:." << c.precision << "}";
}

// The rows pin down several rules. The sign survives rounding to zero ("-0.3" at 0 digits gives
// "-0"). Exact binary ties round to even (2.5 gives "2", and 0.125 at 2 digits gives "0.12").
// Zeros are padded to the precision. Large values such as 1e22 are written in full with no
// exponent. Non-finite values become "inf", "-inf" or "nan" whatever the precision.
INSTANTIATE_TEST_SUITE_P(
    Table, FixedFormat,
    ::testing::Values(FixedCase{-0.3, 0, "-0"}, FixedCase{697.0, 0, "697"},
                      FixedCase{-0.0, 1, "-0.0"}, FixedCase{0.0, 2, "0.00"},
                      FixedCase{-12.34, 1, "-12.3"}, FixedCase{-9.0309, 1, "-9.0"},
                      FixedCase{145.5, 4, "145.5000"}, FixedCase{145.525, 4, "145.5250"},
                      FixedCase{0.3, 1, "0.3"}, FixedCase{0.3, 2, "0.30"},
                      FixedCase{1.0, 2, "1.00"}, FixedCase{2.5, 0, "2"},  // exact tie: to even
                      FixedCase{0.125, 2, "0.12"}, FixedCase{48000.0, 0, "48000"},
                      FixedCase{44100.4, 0, "44100"}, FixedCase{1e22, 0, "10000000000000000000000"},
                      FixedCase{-120.0, 0, "-120"}, FixedCase{kInf, 1, "inf"},
                      FixedCase{-kInf, 0, "-inf"}, FixedCase{kNaN, 4, "nan"}),
    [](const ::testing::TestParamInfo<FixedCase>& p) {
      // Each row's name joins its precision with spelled_name of the expected text, so every pair
      // of precision and text in the table must give a distinct name.
      return "precision" + std::to_string(p.param.precision) + "_" +
             norva::test::spelled_name(p.param.text);
    });

// 1e300 has 301 integer digits, plus ".0000", which makes 306 characters. Only the leading "10" is
// checked, because the nearest double is not exactly ten to the 300th.
TEST(FixedFormat, HugeValuesAreWrittenInFull) {
  const std::string text = format_fixed(1e300, 4);
  EXPECT_EQ(text.size(), 301u + 5u);
  EXPECT_EQ(text.substr(0, 2), "10");
  EXPECT_EQ(text.substr(text.size() - 5), ".0000");
}

// JSON has no spelling for infinity or NaN, so these become null. Finite values round as in
// format_fixed: -10.457 at one digit gives "-10.5".
TEST(JsonNumber, NonFiniteBecomesNull) {
  EXPECT_EQ(format_json_number(kInf, 1), "null");
  EXPECT_EQ(format_json_number(-kInf, 0), "null");
  EXPECT_EQ(format_json_number(kNaN, 2), "null");
  EXPECT_EQ(format_json_number(-10.457, 1), "-10.5");
}

struct QuoteCase {
  std::string text;
  std::string quoted;
};

class QuoteJson : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteJson, EscapesOnlyWhatJsonNeeds) {
  // The expected text includes the surrounding quote marks.
  EXPECT_EQ(dialwatch::quote_json(GetParam().text), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(
    Table, QuoteJson,
    ::testing::Values(QuoteCase{"", "\"\""}, QuoteCase{"abc", "\"abc\""},
                      QuoteCase{"a\tb\rc\nd", "\"a\\u0009b\\u000dc\\nd\""},
                      QuoteCase{"say \"hi\"", "\"say \\\"hi\\\"\""},
                      QuoteCase{"back\\slash", "\"back\\\\slash\""},
                      QuoteCase{std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
                      QuoteCase{"\x7f", "\"\x7f\""}, QuoteCase{"/", "\"/\""},
                      QuoteCase{"h\xC3\xB6rt zu \xE2\x80\xA6", "\"h\xC3\xB6rt zu \xE2\x80\xA6\""}),
    [](const ::testing::TestParamInfo<QuoteCase>& p) {
      return norva::test::spelled_name(p.param.text);
    });

// Each writer emits one JSON object per line, with type first and no spaces. Column and field
// values are inserted raw, so strings must be quote_json'ed by the caller and numbers
// preformatted: "770" appears as 770, and quote_json("5") appears as "5". An empty column list
// gives {}.
TEST(Records, ShapesAreBuiltWithoutBlanks) {
  dialwatch::StringSink sink;
  dialwatch::write_log(sink, "retune 145.5250 MHz");
  dialwatch::write_status(sink, "listening \xE2\x80\xA6");
  dialwatch::write_row(sink, "dtmf",
                       {{"digit", dialwatch::quote_json("5")},
                        {"low_hz", "770"},
                        {"high_hz", "1336"},
                        {"level_db", format_json_number(-12.34, 1)}});
  dialwatch::write_message(sink, "DTMF 0815#",
                           {{"digits", dialwatch::quote_json("0815#")}, {"count", "5"}});
  dialwatch::write_row(sink, "empty", {});
  EXPECT_EQ(sink.text(),
            "{\"type\":\"log\",\"text\":\"retune 145.5250 MHz\"}\n"
            "{\"type\":\"status\",\"text\":\"listening \xE2\x80\xA6\"}\n"
            "{\"type\":\"row\",\"table\":\"dtmf\",\"cols\":{\"digit\":\"5\",\"low_hz\":770,"
            "\"high_hz\":1336,\"level_db\":-12.3}}\n"
            "{\"type\":\"message\",\"text\":\"DTMF 0815#\",\"fields\":{\"digits\":\"0815#\","
            "\"count\":5}}\n"
            "{\"type\":\"row\",\"table\":\"empty\",\"cols\":{}}\n");
}

TEST(StatusText, EnglishAndGermanExamples) {
  // The arguments are the German flag, the level in dB, whether the squelch is open, the sequence
  // count and the tone count. The counts keep their plural words even for one.
  EXPECT_EQ(dialwatch::periodic_status_text(false, -42.0, false, 2, 1),
            "level -42 dB \xC2\xB7 squelch closed \xC2\xB7 2 DTMF sequences \xC2\xB7 1 tones");
  EXPECT_EQ(dialwatch::periodic_status_text(true, -42.0, false, 2, 1),
            "Pegel -42 dB \xC2\xB7 Rauschsperre zu \xC2\xB7 2 DTMF-Folgen \xC2\xB7 1 T\xC3\xB6ne");
  EXPECT_EQ(
      dialwatch::periodic_status_text(true, -120.0, true, 0, 0),
      "Pegel -120 dB \xC2\xB7 Rauschsperre offen \xC2\xB7 0 DTMF-Folgen \xC2\xB7 0 T\xC3\xB6ne");
  // The level rounds to whole dB with its sign kept, so -0.4 gives "-0". The count 4294967295, the
  // largest 32-bit unsigned value, is printed in full.
  EXPECT_EQ(
      dialwatch::periodic_status_text(false, -0.4, true, 4294967295u, 7),
      "level -0 dB \xC2\xB7 squelch open \xC2\xB7 4294967295 DTMF sequences \xC2\xB7 7 tones");
}

TEST(Texts, EveryWordInBothLanguages) {
  // false selects the English table and true the German one; both are returned by reference.
  const dialwatch::Texts& en = dialwatch::texts_for(false);
  const dialwatch::Texts& de = dialwatch::texts_for(true);
  EXPECT_EQ(en.audio_word, "audio");
  EXPECT_EQ(de.audio_word, "Audio");
  EXPECT_EQ(en.listening, "listening \xE2\x80\xA6");
  EXPECT_EQ(de.listening, "h\xC3\xB6rt zu \xE2\x80\xA6");
  EXPECT_EQ(en.tone_word, "Tone");
  EXPECT_EQ(de.tone_word, "Ton");
  EXPECT_EQ(en.squelch_open, "squelch open");
  EXPECT_EQ(de.squelch_open, "Rauschsperre offen");
}

}  // namespace
