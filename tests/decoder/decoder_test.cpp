// The decoder driven in-process: commands, blocks, level, gaps, periodic status, DTMF keys
// and sequences, tones, and the order of the records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "audio_frames.h"
#include "case_name.h"
#include "decoder/decoder.h"
#include "decoder/records.h"
#include "harness.h"
#include "signal_gen.h"

namespace {

using testaudio::Samples;
using Lines = std::vector<std::string>;

// Sample rate of every generated signal. It is also the decoder's default rate, as the plain start
// banner shows.
constexpr double kRate = 48000.0;
// 1200 samples are 25 ms at 48000 S/s, the block length the Rates table gives for that rate, so
// each pattern character is exactly one decoder block.
constexpr std::size_t kBlock = 1200;

// Separator placed between the fields of the status text, used to build the expected status in the
// non-finite test.
const std::string kDot = " \xC2\xB7 ";
// Banner for a start without options: 48000 S/s, frequency 0.0000 MHz and an empty modulation
// after the trailing space.
const std::string kBanner48k = dwtest::log_line("dialwatch 1.0.0: audio 48000 S/s, 0.0000 MHz ");
// English status written after every accepted start that is not switched to German.
const std::string kListening = dwtest::status_line("listening \xE2\x80\xA6");

// One 25 ms block per character: a DTMF key, '.' silence, 'T' 1000 Hz, 'U' 1100 Hz.
Samples blocks(const std::string& pattern) {
  // Each character appends exactly kBlock samples, so the pattern's block boundaries line up with
  // the decoder's blocks at 48000 S/s.
  Samples out;
  for (const char c : pattern) {
    if (c == '.') {
      testaudio::append(out, testaudio::silence(kBlock));
    } else if (c == 'T') {
      testaudio::append(out, testaudio::sine(1000.0, 0.5, kRate, kBlock, out.size()));
    } else if (c == 'U') {
      testaudio::append(out, testaudio::sine(1100.0, 0.5, kRate, kBlock, out.size()));
    } else {
      // Any other character is taken as a DTMF key at -12, the level the expected rows report as
      // "-12.0".
      testaudio::append(out, testaudio::dtmf_blocks(c, -12.0, kRate, kBlock, 1));
    }
  }
  return out;
}

// Drives a Decoder directly, frame by frame, keeping the running sample index.
struct Session {
  // Declared before decoder, so it is constructed first and is already alive when the decoder
  // binds to it.
  dialwatch::StringSink sink;
  dialwatch::Decoder decoder{sink};
  // Sample index that the next audio() frame will carry. Tests raise it to fake missing samples.
  std::uint64_t next = 0;

  void command(const std::string& json) { decoder.handle_command(json); }
  // Splits the samples into frames of at most `frame` samples, each numbered from next; the last
  // frame may be shorter.
  void audio(const Samples& s, std::size_t frame = kBlock) {
    for (std::size_t at = 0; at < s.size(); at += frame) {
      const std::size_t n = std::min(frame, s.size() - at);
      frame_at(next, std::span<const float>(s.data() + at, n));
    }
  }
  void frame_at(std::uint64_t seq, std::span<const float> s) {
    testaudio::Bytes bytes;
    testaudio::append_audio(bytes, seq, s);
    // The decoder takes the frame without the first 5 bytes append_audio writes. What remains
    // starts with the 8-byte sample index, followed by the samples.
    decoder.handle_audio(std::span<const std::uint8_t>(bytes).subspan(5));
    // Moves next past this frame, so the following audio() continues without a gap.
    next = seq + s.size();
  }
  Lines lines() const { return dwtest::split_lines(sink.text()); }
  Lines events() const {  // everything except the periodic status
    Lines out;
    for (const std::string& l : lines()) {
      // Periodic status records are dropped by their leading text; everything else keeps its
      // arrival order.
      if (l.rfind("{\"type\":\"status\"", 0) != 0) out.push_back(l);
    }
    return out;
  }
  Lines finish() {
    // finish closes whatever tone or sequence is still open at end of input before the events are
    // read.
    decoder.finish();
    return events();
  }
};

// Expected rows for keys 1 and 2, generated at -12.
const std::string row1 = dwtest::dtmf_row('1', 697, 1209, "-12.0");
const std::string row2 = dwtest::dtmf_row('2', 697, 1336, "-12.0");

struct PatternCase {
  std::string pattern;
  Lines expected;  // records other than status, end of input included
  friend void PrintTo(const PatternCase& c, std::ostream* os) { *os << c.pattern; }
};

class KeyPatterns : public ::testing::TestWithParam<PatternCase> {};

TEST_P(KeyPatterns, ReportEachPressOnce) {
  Session s;
  s.audio(blocks(GetParam().pattern));
  EXPECT_EQ(s.finish(), GetParam().expected) << GetParam().pattern;
}

// A key is reported once it fills two consecutive blocks, so "1" and "0.8.1.5.#." give nothing.
// Holding a key longer adds no row. A single block of another key does not end the hold ("11211"
// gives one row), but a silent block does ("11.11" gives two rows). The sequence message lists
// each press and is written at end of input.
INSTANTIATE_TEST_SUITE_P(
    Table, KeyPatterns,
    ::testing::Values(
        PatternCase{"55",
                    {dwtest::dtmf_row('5', 770, 1336, "-12.0"), dwtest::sequence_message("5")}},
        PatternCase{"1111111111", {row1, dwtest::sequence_message("1")}},
        PatternCase{"1122", {row1, row2, dwtest::sequence_message("12")}},
        PatternCase{"112211", {row1, row2, row1, dwtest::sequence_message("121")}},
        PatternCase{"11211", {row1, dwtest::sequence_message("1")}},
        PatternCase{"11.11", {row1, row1, dwtest::sequence_message("11")}}, PatternCase{"1", {}},
        PatternCase{"0.8.1.5.#.", {}},
        PatternCase{
            "00..88..11..55..##..",
            {dwtest::dtmf_row('0', 941, 1336, "-12.0"), dwtest::dtmf_row('8', 852, 1336, "-12.0"),
             row1, dwtest::dtmf_row('5', 770, 1336, "-12.0"),
             dwtest::dtmf_row('#', 941, 1477, "-12.0"), dwtest::sequence_message("0815#")}},
        PatternCase{
            "AABBCCDD**",
            {dwtest::dtmf_row('A', 697, 1633, "-12.0"), dwtest::dtmf_row('B', 770, 1633, "-12.0"),
             dwtest::dtmf_row('C', 852, 1633, "-12.0"), dwtest::dtmf_row('D', 941, 1633, "-12.0"),
             dwtest::dtmf_row('*', 941, 1209, "-12.0"), dwtest::sequence_message("ABCD*")}}),
    [](const ::testing::TestParamInfo<PatternCase>& p) {
      return norva::test::spelled_name(p.param.pattern);
    });

// Forty silent blocks are 1.0 s after the last key block. The sequence closes only with the 41st,
// after 41 × 25 ms = 1.025 s of silence.
TEST(Sequence, ClosesAtTheFortyFirstBlockAfterTheLastKey) {
  Session s;
  s.audio(blocks("11" + std::string(40, '.')));
  EXPECT_EQ(s.events(), Lines{row1});
  EXPECT_EQ(s.decoder.state().sequence_count, 0u);
  s.audio(blocks("."));
  EXPECT_EQ(s.events(), (Lines{row1, dwtest::sequence_message("1")}));
  EXPECT_EQ(s.decoder.state().sequence_count, 1u);
  EXPECT_EQ(s.finish(), (Lines{row1, dwtest::sequence_message("1")}));
}

TEST(Sequence, StaysOpenWhileNoAudioArrives) {
  Session s;
  s.audio(blocks("11"));
  // A squelch command, with no audio in between, neither closes nor clears the open sequence.
  s.command(R"({"type":"squelch","open":true})");
  EXPECT_EQ(s.decoder.state().sequence_digits, "1");
  // A retune closes it right away and reports the tone first, then the sequence.
  s.command(R"({"type":"retune","freq_hz":145525000})");
  // The retune writes the sequence message before its own log line.
  EXPECT_EQ(s.events(),
            (Lines{row1, dwtest::sequence_message("1"), dwtest::log_line("retune 145.5250 MHz")}));
}

struct ToneCase {
  std::string pattern;
  Lines expected;
  friend void PrintTo(const ToneCase& c, std::ostream* os) { *os << c.pattern; }
};

class TonePatterns : public ::testing::TestWithParam<ToneCase> {};

// In the last table row, the key row comes before the tone: at the second key block the key is
// confirmed and the tone reaches its second miss, and the key is written first.
TEST_P(TonePatterns, ReportsSteadyTones) {
  Session s;
  s.audio(blocks(GetParam().pattern));
  EXPECT_EQ(s.finish(), GetParam().expected) << GetParam().pattern;
}

INSTANTIATE_TEST_SUITE_P(
    Table, TonePatterns,
    ::testing::Values(ToneCase{std::string(12, 'T'),
                               {dwtest::tone_message("Tone", 1000, "0.3", "0.30"),
                                dwtest::tone_row(1000, "0.30", "-9.0")}},
                      ToneCase{std::string(11, 'T'), {}},
                      ToneCase{std::string(10, 'T') + "." + std::string(10, 'T'),
                               {dwtest::tone_message("Tone", 1000, "0.5", "0.50"),
                                dwtest::tone_row(1000, "0.50", "-9.0")}},
                      ToneCase{std::string(16, 'T') + std::string(16, 'U'),
                               {dwtest::tone_message("Tone", 1000, "0.4", "0.40"),
                                dwtest::tone_row(1000, "0.40", "-9.0"),
                                dwtest::tone_message("Tone", 1100, "0.4", "0.40"),
                                dwtest::tone_row(1100, "0.40", "-9.0")}},
                      // A DTMF key is a miss for the tone: two key blocks end it.
                      ToneCase{
                          std::string(20, 'T') + "55",
                          {dwtest::dtmf_row('5', 770, 1336, "-12.0"),
                           dwtest::tone_message("Tone", 1000, "0.5", "0.50"),
                           dwtest::tone_row(1000, "0.50", "-9.0"), dwtest::sequence_message("5")}}),
    [](const ::testing::TestParamInfo<ToneCase>& p) {
      return norva::test::spelled_name(p.param.pattern);
    });

// After 12 tone blocks, the first silent block is only one miss and nothing is written. The second
// silent block ends the tone and counts it.
TEST(Tone, EndsAtTheSecondSilentBlock) {
  Session s;
  s.audio(blocks(std::string(12, 'T') + "."));
  EXPECT_EQ(s.events(), Lines{});
  s.audio(blocks("."));
  EXPECT_EQ(s.events(), (Lines{dwtest::tone_message("Tone", 1000, "0.3", "0.30"),
                               dwtest::tone_row(1000, "0.30", "-9.0")}));
  EXPECT_EQ(s.decoder.state().tone_count, 1u);
}

// The frequency rises 2 Hz per block, from 1000 to 1058 Hz over 30 blocks. It still reads as one
// tone of 30 × 25 ms = 0.75 s, whose reported frequency starts with "10".
TEST(Tone, SlowDriftStaysOneTone) {
  Session s;
  Samples drift;
  for (int b = 0; b < 30; ++b) {
    testaudio::append(drift, testaudio::sine(1000.0 + 2.0 * b, 0.5, kRate, kBlock));
  }
  s.audio(drift);
  const Lines got = s.finish();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[0].find("\"duration_s\":0.75}"), std::string::npos) << got[0];
  EXPECT_NE(got[0].find("\"text\":\"Tone 10"), std::string::npos) << got[0];
}

TEST(Tone, BelowTheFloorNeverStarts) {
  Session s;
  // A mean square of 5e-9 gives 10·log10 ≈ -83 dB, under the -80 dB bound checked below, and no
  // tone is reported.
  s.audio(testaudio::sine(1000.0, 1e-4, kRate, 40 * kBlock));  // mean square 5e-9
  EXPECT_EQ(s.finish(), Lines{});
  EXPECT_EQ(s.decoder.state().level_db < -80.0, true);
}

TEST(Level, SquareWaveReadsZeroAndSilenceTheFloor) {
  Session s;
  Samples square(kBlock);
  // The sign flips every 24 samples and every sample has magnitude 1, so the mean square is
  // exactly 1 and the level exactly 0 dB.
  for (std::size_t i = 0; i < kBlock; ++i) square[i] = (i / 24) % 2 ? 1.0f : -1.0f;
  s.audio(square);
  EXPECT_EQ(s.decoder.state().level_db, 0.0);
  s.audio(testaudio::silence(kBlock));
  // Silence reads as a mean square of 1e-12, that is -120 dB, rather than minus infinity.
  EXPECT_EQ(s.decoder.state().level_db, 10.0 * std::log10(1e-12));
  Samples nan_block = testaudio::noise(0.5, kBlock);
  nan_block[3] = std::numeric_limits<float>::quiet_NaN();
  // A block containing a NaN sample also reads as the -120 dB floor.
  s.audio(nan_block);
  EXPECT_EQ(s.decoder.state().level_db, 10.0 * std::log10(1e-12));
}

TEST(Gaps, MissingAndRepeatedSamples) {
  Session s;
  const Samples half = testaudio::silence(480);
  // Frames 0–480 and 480–960 are contiguous. Starting at 1000 leaves 40 samples missing and moves
  // the expected index to 1000 + 480 = 1480.
  s.frame_at(0, half);
  s.frame_at(480, half);
  s.frame_at(1000, half);
  EXPECT_EQ(s.decoder.state().expected_seq, 1480u);
  s.frame_at(10, half);  // behind the expected index
  // A frame behind the expected index is logged as a gap of 0 samples, not a negative count. The
  // status record comes first because the first frame writes one.
  EXPECT_EQ(s.lines(), (Lines{dwtest::status_en(-120, false, 0, 0),
                              dwtest::log_line("gap: 40 samples missing"),
                              dwtest::log_line("gap: 0 samples missing")}));
}

TEST(Gaps, GapClosesToneThenSequenceAndForgetsTheKey) {
  Session s;
  s.audio(blocks(std::string(12, 'T') + "11"));  // tone, then a key that also ends the tone
  s.audio(blocks("1"));
  // Skipping five samples makes a gap. The gap is logged, then the open sequence is closed and the
  // held key forgotten.
  s.next += 5;
  s.audio(blocks("1"));  // the same key after the gap needs two blocks again
  s.audio(blocks("1"));
  // The key row and the tone were written at the second key block. The gap log precedes the
  // sequence message, and the key after the gap starts a new sequence that is closed at end of
  // input.
  EXPECT_EQ(
      s.finish(),
      (Lines{row1, dwtest::tone_message("Tone", 1000, "0.3", "0.30"),
             dwtest::tone_row(1000, "0.30", "-9.0"), dwtest::log_line("gap: 5 samples missing"),
             dwtest::sequence_message("1"), row1, dwtest::sequence_message("1")}));
}

TEST(Frames, ShortPayloadsAndTrailingBytes) {
  Session s;
  const std::uint8_t seven[7] = {};
  // Payloads under 8 bytes hold no complete sample index and leave no trace.
  s.decoder.handle_audio(seven);  // ignored completely
  EXPECT_FALSE(s.decoder.state().audio_seen);
  EXPECT_EQ(s.sink.text(), "");
  // The first 8 bytes carry the starting sample index. A leading byte of 100 followed by zeros
  // gives index 100.
  std::uint8_t eight[8] = {100};
  s.decoder.handle_audio(eight);  // no samples, still a frame
  EXPECT_TRUE(s.decoder.state().audio_seen);
  EXPECT_EQ(s.decoder.state().expected_seq, 100u);
  std::uint8_t thirteen[15] = {100};  // one sample and 3 spare bytes
  // 8 header bytes, one 4-byte float sample and a spare byte: the expected index advances by one
  // sample to 101.
  s.decoder.handle_audio(std::span<const std::uint8_t>(thirteen, 13));
  EXPECT_EQ(s.decoder.state().expected_seq, 101u);
  // Index 100 is behind the expected 101, so this is logged as a gap of 0. The expected index
  // becomes 100 + 1 = 101 again.
  s.decoder.handle_audio(std::span<const std::uint8_t>(thirteen, 15));  // seq 100 again: gap
  EXPECT_EQ(s.decoder.state().expected_seq, 101u);
  // The gap drops the earlier pending sample, leaving only this frame's sample pending.
  EXPECT_EQ(s.decoder.state().pending.size(), 1u);
  EXPECT_EQ(s.lines(), (Lines{dwtest::status_en(-120, false, 0, 0),
                              dwtest::log_line("gap: 0 samples missing")}));
}

TEST(Status, FollowsTheAudioNotTheClock) {
  Session s;
  const Samples half = testaudio::silence(24000);
  s.audio(half, 24000);
  // The first frame writes a status at once and schedules the next one 48000 samples (one second)
  // after that frame's end: 24000 + 48000 = 72000. The third frame ends at 72000, writes the
  // second status and moves the mark to 120000.
  EXPECT_EQ(s.decoder.state().next_status_at, 72000u);
  s.audio(half, 24000);
  s.audio(half, 24000);
  EXPECT_EQ(s.decoder.state().next_status_at, 120000u);
  EXPECT_EQ(s.lines(),
            (Lines{dwtest::status_en(-120, false, 0, 0), dwtest::status_en(-120, false, 0, 0)}));
}

TEST(Status, ShowsSquelchLevelAndCounters) {
  Session s;
  // The string "true" opens the squelch, and the first status shows it open.
  s.command(R"({"type":"squelch","open":"true"})");
  s.audio(blocks("11" + std::string(41, '.') + std::string(12, 'T')), 24000);
  // "yes" does not count as open, so the later status shows the squelch closed.
  s.command(R"({"type":"squelch","open":"yes"})");
  s.audio(blocks(".."));
  // This frame brings the total to 55 + 2 + 3 = 60 blocks, or 72000 samples, and writes the second
  // status. It shows level -9 from the tone blocks, one sequence closed by the 41 silent blocks
  // and one tone ended by the two silent blocks.
  s.audio(blocks("TTT"), 24000);
  Lines statuses;
  for (const std::string& l : s.lines()) {
    if (l.rfind("{\"type\":\"status\"", 0) == 0) statuses.push_back(l);
  }
  EXPECT_EQ(statuses,
            (Lines{dwtest::status_en(-120, true, 0, 0), dwtest::status_en(-9, false, 1, 1)}));
}

struct CommandCase {
  std::string json;
  Lines expected;
  friend void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.json; }
};

class Commands : public ::testing::TestWithParam<CommandCase> {};

// The command alone, with no audio, must write exactly these lines.
TEST_P(Commands, ProduceExactlyTheseRecords) {
  Session s;
  s.decoder.handle_command(GetParam().json);
  EXPECT_EQ(s.lines(), GetParam().expected) << GetParam().json;
}

// Expected banner: the version prefix followed by the given rate, frequency and modulation text.
std::string banner(const std::string& rest) { return dwtest::log_line("dialwatch 1.0.0: " + rest); }
// German status line written after a start with lang de.
const std::string kHoertZu = dwtest::status_line("h\xC3\xB6rt zu \xE2\x80\xA6");

// Rates are accepted as numbers or numeric strings and rounded for display (44100.7 shows 44101),
// while "48k" leaves 48000. Only the exact lang value de, quoted or not, switches to German.
// Control characters in the modulation come out escaped, and type matches case-sensitively. Retune
// prints freq_hz / 1e6 with four decimals, so -30 Hz shows -0.0000 and a non-number shows 0.0000.
INSTANTIATE_TEST_SUITE_P(
    Table, Commands,
    ::testing::Values(
        CommandCase{R"({"type":"start"})", {kBanner48k, kListening}},
        CommandCase{R"({"type":"start","rate":48000,"freq_hz":145500000,"modulation":"FM"})",
                    {banner("audio 48000 S/s, 145.5000 MHz FM"), kListening}},
        CommandCase{R"({ "type" : "start" , "rate" : "8000" })",
                    {banner("audio 8000 S/s, 0.0000 MHz "), kListening}},
        CommandCase{R"({"type":"start","rate":"48k"})", {kBanner48k, kListening}},
        CommandCase{R"({"type":"start","rate":+4.8e4})", {kBanner48k, kListening}},
        CommandCase{R"({"type":"start","rate":44100.7})",
                    {banner("audio 44101 S/s, 0.0000 MHz "), kListening}},
        CommandCase{R"({"type":"start","lang":"de"})",
                    {banner("Audio 48000 S/s, 0.0000 MHz "), kHoertZu}},
        CommandCase{R"({"type":"start","lang":"DE"})", {kBanner48k, kListening}},
        CommandCase{R"({"type":"start","lang":"de-AT"})", {kBanner48k, kListening}},
        CommandCase{R"({"type":"start","lang":de})",
                    {banner("Audio 48000 S/s, 0.0000 MHz "), kHoertZu}},
        CommandCase{R"({"type":"start","freq_hz":-1e5,"modulation":"a\tb\"})",
                    {banner("audio 48000 S/s, -0.1000 MHz a\\\\tb\\\\"), kListening}},
        CommandCase{"{\"type\":\"start\",\"modulation\":\"a\tb\r\"}",
                    {banner("audio 48000 S/s, 0.0000 MHz a\\u0009b\\u000d"), kListening}},
        CommandCase{"{\"type\":\"start\",\"modulation\":\"N\xFF"
                    "FM\"}",
                    {banner("audio 48000 S/s, 0.0000 MHz N\xEF\xBF\xBD"
                            "FM"),
                     kListening}},
        CommandCase{R"({"type":"start","freq_hz":"inf"})",
                    {banner("audio 48000 S/s, inf MHz "), kListening}},
        CommandCase{R"({"type":"Start"})", {}},
        CommandCase{R"({"text":"type","type":"start"})", {}}, CommandCase{R"({})", {}},
        CommandCase{"", {}}, CommandCase{R"({"type":"stop"})", {}},
        CommandCase{R"({"type":"squelch","open":true})", {}},
        CommandCase{R"({"type":"retune","freq_hz":145525000})",
                    {dwtest::log_line("retune 145.5250 MHz")}},
        CommandCase{R"({"type":"retune","freq_hz":"x"})", {dwtest::log_line("retune 0.0000 MHz")}},
        CommandCase{R"({"type":"retune","freq_hz":-30})",
                    {dwtest::log_line("retune -0.0000 MHz")}}),
    // Commands that differ only in spacing, case or quoting share a brief name: the index
    // tells them apart.
    [](const ::testing::TestParamInfo<CommandCase>& p) {
      return norva::test::brief_name(p.param.json) + "_" + std::to_string(p.index);
    });

// block_len is the expected block length in samples, and shown is the rate the banner must display
// afterwards.
struct RateCase {
  const char* rate;
  const char* shown;
  std::uint64_t block_len;
  friend void PrintTo(const RateCase& c, std::ostream* os) { *os << c.rate; }
};

class Rates : public ::testing::TestWithParam<RateCase> {};

// Rates that would give empty blocks, blocks never reached or unbounded memory keep the
// rate in use; every other rate is taken.
TEST_P(Rates, BlockLengthOrRefusal) {
  Session s;
  // Starting at 8000 first makes a refused rate visible: the banner and block length stay at 8000
  // and 200.
  s.command(R"({"type":"start","rate":8000})");
  s.sink.clear();
  s.command(std::string(R"({"type":"start","rate":")") + GetParam().rate + "\"}");
  EXPECT_EQ(s.decoder.state().block_len, GetParam().block_len);
  EXPECT_EQ(s.lines().at(0),
            banner(std::string("audio ") + GetParam().shown + " S/s, 0.0000 MHz "));
  // Decoding goes on at whatever rate is in use.
  s.audio(testaudio::silence(5000), 1000);
  // Whatever rate is in use, 5000 samples fed in frames of 1000 leave fewer pending samples than
  // the larger of block length and frame size.
  EXPECT_LT(s.decoder.state().pending.size(), std::max<std::uint64_t>(GetParam().block_len, 1000));
}

// The block length is 25 ms of samples, rounded down: 48000 gives 1200, 44100 gives 1102, 40 gives
// 1 and 10000000 gives 250000. 39.9 would give an empty block. It is refused, as are zero,
// negative, non-finite and 1e12 rates, and each keeps 8000.
INSTANTIATE_TEST_SUITE_P(
    Table, Rates,
    ::testing::Values(RateCase{"48000", "48000", 1200}, RateCase{"44100", "44100", 1102},
                      RateCase{"8000", "8000", 200}, RateCase{"40", "40", 1},
                      RateCase{"39.9", "8000", 200}, RateCase{"0", "8000", 200},
                      RateCase{"-48000", "8000", 200}, RateCase{"nan", "8000", 200},
                      RateCase{"inf", "8000", 200}, RateCase{"-inf", "8000", 200},
                      RateCase{"1e12", "8000", 200}, RateCase{"10000000", "10000000", 250000}),
    [](const ::testing::TestParamInfo<RateCase>& p) {
      return norva::test::spelled_name(p.param.rate);
    });

TEST(Start, ResetsCountersAndGermanStatusAfterIt) {
  Session s;
  // The 20 tone blocks end at the key's second block, counting one tone. The key opens a sequence,
  // and the 14 tone blocks after it leave a new tone open when start arrives.
  s.audio(blocks(std::string(20, 'T') + "11" + std::string(14, 'T')));
  s.command(R"({"type":"start","lang":"de"})");
  EXPECT_EQ(s.decoder.state().tone_count, 0u);
  EXPECT_EQ(s.decoder.state().sequence_count, 0u);
  EXPECT_FALSE(s.decoder.state().tone.active);
  EXPECT_TRUE(s.decoder.state().sequence_digits.empty());
  s.frame_at(0, testaudio::silence(100));  // numbered from 0 again: a gap of 0
  s.decoder.finish();
  const Lines all = s.lines();
  // The last four lines are start's banner and German status, the gap log, and a German status
  // with its counters back at zero.
  const Lines tail(all.end() - 4, all.end());
  EXPECT_EQ(tail, (Lines{banner("Audio 48000 S/s, 0.0000 MHz "), kHoertZu,
                         dwtest::log_line("gap: 0 samples missing"),
                         dwtest::status_de(-120, false, 0, 0)}));
}

TEST(Language, BackToEnglishWithoutLang) {
  Session s;
  s.command(R"({"type":"start","lang":"de"})");
  // A later start without lang returns to English, so the tone records use the English wording.
  s.command(R"({"type":"start"})");
  s.audio(blocks(std::string(12, 'T') + ".."));
  EXPECT_EQ(s.events().back(), dwtest::tone_row(1000, "0.30", "-9.0"));
  EXPECT_EQ(s.events().at(s.events().size() - 2),
            dwtest::tone_message("Tone", 1000, "0.3", "0.30"));
}

TEST(EndOfInput, SequenceThenTone) {
  Session s;
  // At end of input, the open sequence is written before the open tone.
  s.audio(blocks("11" + std::string(12, 'T')));
  EXPECT_EQ(s.finish(), (Lines{row1, dwtest::sequence_message("1"),
                               dwtest::tone_message("Tone", 1000, "0.3", "0.30"),
                               dwtest::tone_row(1000, "0.30", "-9.0")}));
}

TEST(Retune, ToneThenSequenceThenLog) {
  Session s;
  s.audio(blocks("11" + std::string(12, 'T')));
  // A retune writes the open tone before the sequence, then its log line, and leaves nothing
  // pending.
  s.command(R"({"type":"retune"})");
  EXPECT_EQ(s.events(),
            (Lines{row1, dwtest::tone_message("Tone", 1000, "0.3", "0.30"),
                   dwtest::tone_row(1000, "0.30", "-9.0"), dwtest::sequence_message("1"),
                   dwtest::log_line("retune 0.0000 MHz")}));
  EXPECT_TRUE(s.decoder.state().pending.empty());
}

TEST(NonFinite, RecordsStayValid) {
  Session s;
  Samples inf_block = blocks("5");
  // A single infinite sample makes the block's level +inf.
  inf_block[100] = std::numeric_limits<float>::infinity();
  s.audio(inf_block);
  EXPECT_EQ(s.decoder.state().level_db, std::numeric_limits<double>::infinity());
  Samples nan_block = blocks("5");
  nan_block[7] = std::numeric_limits<float>::quiet_NaN();
  s.audio(nan_block);
  Samples minus_inf = blocks("T");
  minus_inf[0] = -std::numeric_limits<float>::infinity();
  // Blocks holding -inf produce no tone or key records. The only line is the first frame's status,
  // with the level shown as inf.
  for (int i = 0; i < 12; ++i) s.audio(minus_inf);
  EXPECT_EQ(s.lines(), Lines{dwtest::status_line("level inf dB" + kDot + "squelch closed" + kDot +
                                                 "0 DTMF sequences" + kDot + "0 tones")});
  // finish adds nothing either.
  EXPECT_EQ(s.finish(), Lines{});
}

}  // namespace
