// The DTMF decision, the tone search and the tone report on single blocks and crafted state.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "case_name.h"
#include "decoder/decoder_state.h"
#include "decoder/detector_context.h"
#include "decoder/dtmf.h"
#include "decoder/tone.h"
#include "harness.h"
#include "signal_gen.h"

namespace {

using testaudio::Samples;

// Mean of the squared samples in double precision. decide and the share check compare powers
// against it.
double mean_square(const Samples& b) {
  double e = 0.0;
  for (const float x : b) e += static_cast<double>(x) * static_cast<double>(x);
  return e / static_cast<double>(b.size());
}

// Computes the Goertzel power at each of the 8 DTMF frequencies in the context's tables, then lets
// dtmf_decide pick a key from these powers and the block's mean square.
std::optional<char> decide(const Samples& block, double rate = 48000.0) {
  dialwatch::NullSink sink;
  const dialwatch::DetectorContext ctx(sink, rate, dialwatch::PowerMode::reference,
                                       dialwatch::BankKernel::automatic);
  double powers[8];
  for (std::size_t i = 0; i < 8; ++i) {
    powers[i] = dialwatch::goertzel_power(block, ctx.tables.dtmf_freqs()[i], rate);
  }
  return dialwatch::dtmf_decide(mean_square(block), powers);
}

struct KeyCase {
  Samples block;
  std::optional<char> key;
  const char* what;
};

class DtmfDecision : public ::testing::TestWithParam<int> {};

// One block per key of the 4×4 keypad, plus blocks that must give no key: a row tone alone, one
// row tone with two column tones, noise, and 1000 Hz.
std::vector<KeyCase> key_cases() {
  std::vector<KeyCase> cases;
  for (const char k : std::string("123A456B789C*0#D")) {
    cases.push_back({testaudio::dtmf_key(k, 0.3, 48000.0, 1200), k, "key"});
  }
  // An explicit 770 + 1336 Hz pair decides as 5, the same as the generated key.
  cases.push_back({testaudio::two_tones(770.0, 1336.0, 0.3, 48000.0, 1200), '5', "770+1336"});
  cases.push_back({testaudio::sine(697.0, 0.5, 48000.0, 1200), std::nullopt, "697 alone"});
  // Key 1 is 697 + 1209 Hz. Adding 1336 Hz gives two column tones at once, which must not decide.
  Samples same_row = testaudio::dtmf_key('1', 0.3, 48000.0, 1200);
  const Samples other_col = testaudio::sine(1336.0, 0.3, 48000.0, 1200);
  for (std::size_t i = 0; i < same_row.size(); ++i) same_row[i] += other_col[i];
  cases.push_back({same_row, std::nullopt, "1 and 2 together"});
  cases.push_back({testaudio::noise(0.3, 1200), std::nullopt, "noise"});
  cases.push_back({testaudio::sine(1000.0, 0.5, 48000.0, 1200), std::nullopt, "1000 Hz"});
  return cases;
}

TEST(DtmfDecision, TableOfBlocks) {
  for (const KeyCase& c : key_cases()) {
    EXPECT_EQ(decide(c.block), c.key) << c.what;
  }
  // At 8000 S/s with 200-sample blocks too.
  EXPECT_EQ(decide(testaudio::dtmf_key('9', 0.3, 8000.0, 200), 8000.0), '9');
}

TEST(DtmfStep, MeanSquareAtTheFloorHoldsNoKey) {
  dialwatch::StringSink sink;
  dialwatch::DetectorContext ctx(sink, 48000.0, dialwatch::PowerMode::bank,
                                 dialwatch::BankKernel::automatic);
  dialwatch::DecoderState state;
  const Samples block = testaudio::dtmf_key('5', 0.3, 48000.0, 1200);
  const std::vector<double> block_d(block.begin(), block.end());
  const dialwatch::Block b{block, block_d};
  state.prev_digit = '5';
  // A mean square of 1e-7 yields no key, and the step also clears the held digit.
  EXPECT_FALSE(dialwatch::dtmf_step(b, 1e-7, state, ctx));
  EXPECT_FALSE(state.prev_digit.has_value());
  // Both calls with the real mean square return true. Together they add 5 once to the sequence and
  // write one row.
  EXPECT_TRUE(dialwatch::dtmf_step(b, mean_square(block), state, ctx));
  EXPECT_TRUE(dialwatch::dtmf_step(b, mean_square(block), state, ctx));
  EXPECT_EQ(state.sequence_digits, "5");
  EXPECT_EQ(sink.text(),
            dwtest::dtmf_row('5', 770, 1336, "-120.0") + "\n");  // level untouched here
}

TEST(FlushSequence, EmptySequenceWritesNothing) {
  dialwatch::StringSink sink;
  dialwatch::DetectorContext ctx(sink, 48000.0, dialwatch::PowerMode::bank,
                                 dialwatch::BankKernel::automatic);
  dialwatch::DecoderState state;
  // With no digits, flushing writes nothing and leaves the count at 0.
  dialwatch::flush_sequence(state, ctx);
  EXPECT_EQ(state.sequence_count, 0u);
  EXPECT_EQ(sink.text(), "");
  state.sequence_digits = "0815#";
  // With digits, flushing writes one message, counts it and empties the digits.
  dialwatch::flush_sequence(state, ctx);
  EXPECT_EQ(state.sequence_count, 1u);
  EXPECT_TRUE(state.sequence_digits.empty());
  EXPECT_EQ(sink.text(), dwtest::sequence_message("0815#") + "\n");
}

TEST(ToneSearch, FindsTheToneAndItsShare) {
  dialwatch::NullSink sink;
  // Both power modes must find the tone within 1 Hz and the share within 5 %.
  for (const auto mode : {dialwatch::PowerMode::bank, dialwatch::PowerMode::reference}) {
    const dialwatch::DetectorContext ctx(sink, 48000.0, mode, dialwatch::BankKernel::automatic);
    struct Case {
      double freq;
      double expect;
    };
    for (const Case c :
         {Case{1000.0, 1000.0}, Case{734.0, 734.0}, Case{3510.0, 3510.0}, Case{211.0, 211.0}}) {
      const Samples block = testaudio::sine(c.freq, 0.5, 48000.0, 1200);
      const std::vector<double> block_d(block.begin(), block.end());
      // For a pure sine nearly all of the block's energy sits at the found frequency, so power
      // divided by mean square stays within 5 % of 1.
      const dialwatch::ToneSearch found = dialwatch::tone_search({block, block_d}, ctx);
      EXPECT_NEAR(found.freq_hz, c.expect, 1.0) << c.freq;
      EXPECT_NEAR(found.power / mean_square(block), 1.0, 0.05) << c.freq;
    }
  }
}

// freq_sum and level_sum are sums over hits blocks, and flush_tone reports their averages.
struct FlushCase {
  double freq_sum;
  std::uint32_t hits;
  double level_sum;
  const char* message;  // empty: nothing reported
  const char* row;
};

class FlushTone : public ::testing::TestWithParam<FlushCase> {};

TEST_P(FlushTone, RoundsAndReports) {
  const FlushCase& c = GetParam();
  dialwatch::StringSink sink;
  dialwatch::DetectorContext ctx(sink, 48000.0, dialwatch::PowerMode::bank,
                                 dialwatch::BankKernel::automatic);
  dialwatch::DecoderState state;
  // The fields are active, frequency sum, hits, level sum and misses, in that order.
  state.tone = {true, c.freq_sum, c.hits, c.level_sum, 1};
  dialwatch::flush_tone(state, ctx);
  EXPECT_FALSE(state.tone.active);
  EXPECT_EQ(state.tone.misses, 0u);
  if (c.message[0] == '\0') {
    EXPECT_EQ(sink.text(), "");
    EXPECT_EQ(state.tone_count, 0u);
  } else {
    EXPECT_EQ(sink.text(), std::string(c.message) + "\n" + c.row + "\n");
    EXPECT_EQ(state.tone_count, 1u);
  }
}

// Average frequencies round to the nearest 5 Hz with halves going up: 734 gives 735, 732.5 gives
// 735 and 732.499 gives 730. Duration is hits × 25 ms, so 40 hits read 1.0 s and 12 read 0.3 s,
// while 11 hits are too few and write nothing. An average level of -9.0309 prints as -9.0.
INSTANTIATE_TEST_SUITE_P(
    Table, FlushTone,
    ::testing::Values(FlushCase{734.0 * 40, 40, -9.0309 * 40,
                                "{\"type\":\"message\",\"text\":\"Tone 735 Hz, 1.0 "
                                "s\",\"fields\":{\"freq_hz\":735,\"duration_s\":1.00}}",
                                "{\"type\":\"row\",\"table\":\"tones\",\"cols\":{\"freq_hz\":735,"
                                "\"duration_s\":1.00,\"level_db\":-9.0}}"},
                      FlushCase{732.5 * 12, 12, -20.0 * 12,
                                "{\"type\":\"message\",\"text\":\"Tone 735 Hz, 0.3 "
                                "s\",\"fields\":{\"freq_hz\":735,\"duration_s\":0.30}}",
                                "{\"type\":\"row\",\"table\":\"tones\",\"cols\":{\"freq_hz\":735,"
                                "\"duration_s\":0.30,\"level_db\":-20.0}}"},
                      FlushCase{732.499 * 12, 12, -20.0 * 12,
                                "{\"type\":\"message\",\"text\":\"Tone 730 Hz, 0.3 "
                                "s\",\"fields\":{\"freq_hz\":730,\"duration_s\":0.30}}",
                                "{\"type\":\"row\",\"table\":\"tones\",\"cols\":{\"freq_hz\":730,"
                                "\"duration_s\":0.30,\"level_db\":-20.0}}"},
                      FlushCase{1000.0 * 11, 11, -9.0 * 11, "", ""}),
    // The hits and the reported text, e.g. "hits40_Tone_735_Hz_1_0_s".
    [](const ::testing::TestParamInfo<FlushCase>& p) {
      const std::string message = p.param.message;
      // Takes the text from "Tone" up to the next quote, or "silent" when the message is empty.
      const std::string::size_type start = message.find("Tone");
      const std::string text = start == std::string::npos
                                   ? "silent"
                                   : message.substr(start, message.find('"', start) - start);
      return "hits" + std::to_string(p.param.hits) + "_" + norva::test::brief_name(text);
    });

TEST(FlushTone, InactiveTrackerOnlyZeroesMisses) {
  dialwatch::StringSink sink;
  dialwatch::DetectorContext ctx(sink, 48000.0, dialwatch::PowerMode::bank,
                                 dialwatch::BankKernel::automatic);
  dialwatch::DecoderState state;
  state.tone.misses = 1;
  // An inactive tracker writes nothing; flush_tone only resets its misses.
  dialwatch::flush_tone(state, ctx);
  EXPECT_EQ(state.tone.misses, 0u);
  EXPECT_EQ(sink.text(), "");
}

TEST(FlushTone, GermanWordButSameTable) {
  dialwatch::StringSink sink;
  dialwatch::DetectorContext ctx(sink, 48000.0, dialwatch::PowerMode::bank,
                                 dialwatch::BankKernel::automatic);
  dialwatch::DecoderState state;
  state.lang_de = true;
  state.tone = {true, 1000.0 * 20, 20, -9.0 * 20, 0};
  // With lang_de set, the message uses the word Ton, while the row in the tones table is the same
  // as in English.
  dialwatch::flush_tone(state, ctx);
  EXPECT_EQ(sink.text(), dwtest::tone_message("Ton", 1000, "0.5", "0.50") + "\n" +
                             dwtest::tone_row(1000, "0.50", "-9.0") + "\n");
}

}  // namespace
