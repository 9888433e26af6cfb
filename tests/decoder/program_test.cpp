// The dialwatch program end to end: frames into its standard input, JSON lines out.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "audio_frames.h"
#include "harness.h"
#include "signal_gen.h"

namespace {

using testaudio::Bytes;
using testaudio::Samples;
using Lines = std::vector<std::string>;

// A 1200-sample block at 48 kS/s lasts 25 ms. The 8 kS/s test uses 200-sample blocks, which also
// last 25 ms.
constexpr double kRate = 48000.0;
constexpr std::size_t kBlock = 1200;

// All keys are at -12 dB, which is why the DTMF rows expect level_db "-12.0".
Samples key_blocks(const char* keys, std::size_t key_blocks, std::size_t gap_blocks) {
  return testaudio::dtmf_sequence(keys, -12.0, kRate, kBlock, key_blocks, gap_blocks);
}

void expect_clean_exit(const dwtest::ProgramResult& r) {
  EXPECT_FALSE(r.timed_out);
  // This requires that the deadline did not kill the program and that the exit status is zero.
  EXPECT_EQ(r.exit_status, 0);
}

// A sequence is reported only after the following silent second. Its message comes after that
// second's status line. A 0.5 amplitude sine has a mean square of 0.125, which is -9.03 dB and
// appears as "-9" and "-9.0". The 734 Hz input is reported as 735 Hz.
TEST(Program, EnglishSessionLineByLine) {
  Bytes in;
  testaudio::AudioStream audio(in, 48000);  // one-second frames: one status after each
  testaudio::append_command(
      in, R"({"type":"start","rate":48000,"freq_hz":145500000,"modulation":"FM"})");
  audio.send(key_blocks("0815#", 4, 4));  // second 1
  audio.send(testaudio::silence(48000));  // second 2: the sequence closes
  testaudio::append_command(in, R"({"type":"squelch","open":true})");
  audio.send(testaudio::sine(734.0, 0.5, kRate, 48000));  // second 3: a tone
  audio.send(testaudio::silence(48000));                  // second 4: it ends
  testaudio::append_command(in, R"({"type":"retune","freq_hz":145525000})");

  const dwtest::ProgramResult r = dwtest::run_dialwatch(in);
  expect_clean_exit(r);
  EXPECT_EQ(
      r.lines(),
      (Lines{dwtest::log_line("dialwatch 1.0.0: audio 48000 S/s, 145.5000 MHz FM"),
             dwtest::status_line("listening \xE2\x80\xA6"),
             dwtest::dtmf_row('0', 941, 1336, "-12.0"), dwtest::dtmf_row('8', 852, 1336, "-12.0"),
             dwtest::dtmf_row('1', 697, 1209, "-12.0"), dwtest::dtmf_row('5', 770, 1336, "-12.0"),
             dwtest::dtmf_row('#', 941, 1477, "-12.0"), dwtest::status_en(-120, false, 0, 0),
             dwtest::sequence_message("0815#"), dwtest::status_en(-120, false, 1, 0),
             dwtest::status_en(-9, true, 1, 0), dwtest::tone_message("Tone", 735, "1.0", "1.00"),
             dwtest::tone_row(735, "1.00", "-9.0"), dwtest::status_en(-120, true, 1, 1),
             dwtest::log_line("retune 145.5250 MHz")}));
  // The same stream in-process gives the same records.
  EXPECT_EQ(dwtest::decode_in_process(in), r.lines());
}

TEST(Program, GermanSessionLineByLine) {
  Bytes in;
  testaudio::AudioStream audio(in, 600);
  testaudio::append_command(in, R"({"type":"start","lang":"de","rate":8000,"modulation":"AM"})");
  audio.send(testaudio::silence(100));  // completes no block, still gets a status
  audio.send(testaudio::silence(100));
  // 12 × 200 = 2400 samples at 8000 S/s last 0.3 s, which appears as "0.3" and "0.30".
  audio.send(testaudio::sine(1000.0, 0.5, 8000.0, 12 * 200));
  audio.send(testaudio::silence(2 * 200));
  audio.send(testaudio::dtmf_sequence("9", -12.0, 8000.0, 200, 2, 0));

  const dwtest::ProgramResult r = dwtest::run_dialwatch(in);
  expect_clean_exit(r);
  EXPECT_EQ(
      r.lines(),
      (Lines{dwtest::log_line("dialwatch 1.0.0: Audio 8000 S/s, 0.0000 MHz AM"),
             dwtest::status_line("h\xC3\xB6rt zu \xE2\x80\xA6"),
             dwtest::status_de(-120, false, 0, 0), dwtest::tone_message("Ton", 1000, "0.3", "0.30"),
             dwtest::tone_row(1000, "0.30", "-9.0"), dwtest::dtmf_row('9', 852, 1477, "-12.0"),
             dwtest::sequence_message("9")}));
}

// A 40-sample skip is logged and closes the open "7" sequence, whose message comes after the gap
// line. Moving the position back to 0 is reported as 0 samples missing.
TEST(Program, GapsAreReportedAndCloseWhatIsOpen) {
  Bytes in;
  testaudio::AudioStream audio(in, 480);
  audio.send(key_blocks("7", 2, 0));
  audio.skip(40);
  audio.send(testaudio::silence(480));
  audio.set_next(0);
  audio.send(testaudio::silence(480));

  const dwtest::ProgramResult r = dwtest::run_dialwatch(in);
  expect_clean_exit(r);
  EXPECT_EQ(r.lines(),
            (Lines{dwtest::status_en(-120, false, 0, 0), dwtest::dtmf_row('7', 852, 1209, "-12.0"),
                   dwtest::log_line("gap: 40 samples missing"), dwtest::sequence_message("7"),
                   dwtest::log_line("gap: 0 samples missing")}));
}

TEST(Program, EmptyAndTruncatedInputEndQuietly) {
  // The inputs are an empty stream, a header shorter than five bytes, and a length of 0xFFFFFFFF
  // with only three payload bytes. All must exit 0 with no output.
  for (const Bytes& in : {Bytes{}, Bytes{'J', 5, 0}, Bytes{'A', 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3}}) {
    const dwtest::ProgramResult r = dwtest::run_dialwatch(in);
    expect_clean_exit(r);
    EXPECT_EQ(r.out, "");
  }
}

TEST(Program, PartialFrameIsDroppedAndOpenWorkIsReported) {
  Bytes in;
  testaudio::AudioStream audio(in, 1200);
  audio.send(testaudio::sine(1000.0, 0.5, kRate, 12 * kBlock));
  Bytes partial;
  // Only the first 100 bytes of this frame are sent. The incomplete frame is dropped, but end of
  // input still reports the 0.3 s tone (12 × 1200 samples at 48 kS/s).
  testaudio::append_audio(partial, audio.next(), testaudio::sine(1000.0, 0.5, kRate, kBlock));
  in.insert(in.end(), partial.begin(), partial.begin() + 100);

  const dwtest::ProgramResult r = dwtest::run_dialwatch(in);
  expect_clean_exit(r);
  EXPECT_EQ(r.lines(), (Lines{dwtest::status_en(-9, false, 0, 0),
                              dwtest::tone_message("Tone", 1000, "0.3", "0.30"),
                              dwtest::tone_row(1000, "0.30", "-9.0")}));
}

// The frames here are an unknown kind 0x42, an empty command, variants of the start command, and a
// 7-byte audio frame. Only one start log line and the listening status come out.
TEST(Program, UnknownKindsAndCommandsAreSkipped) {
  Bytes in;
  const std::uint8_t three[3] = {1, 2, 3};
  testaudio::append_frame(in, 0x42, three);
  testaudio::append_command(in, "");
  testaudio::append_command(in, R"({"type":"Start"})");
  testaudio::append_command(in, R"({"text":"type","type":"start"})");
  testaudio::append_command(in, R"({"type" : "start", "rate" : "48k"})");
  const std::uint8_t seven[7] = {};
  testaudio::append_frame(in, 'A', seven);

  const dwtest::ProgramResult r = dwtest::run_dialwatch(in);
  expect_clean_exit(r);
  EXPECT_EQ(r.lines(), (Lines{dwtest::log_line("dialwatch 1.0.0: audio 48000 S/s, 0.0000 MHz "),
                              dwtest::status_line("listening \xE2\x80\xA6")}));
}

TEST(Program, OversizeFrameIsSkippedAndDecodingGoesOn) {
  Bytes in;
  testaudio::AudioStream audio(in, 480);
  audio.send(testaudio::silence(480));
  // 17 MiB of audio payload: over the limit, read and thrown away.
  const std::size_t big = (std::size_t{17} << 20) / 4;
  Bytes huge;
  testaudio::append_audio(huge, audio.next(), Samples(big, 0.25f));
  in.insert(in.end(), huge.begin(), huge.end());
  audio.skip(big);
  audio.send(testaudio::silence(480));
  testaudio::append_command(in, R"({"type":"retune","freq_hz":1e6})");

  const dwtest::ProgramResult r = dwtest::run_dialwatch(in);
  expect_clean_exit(r);
  EXPECT_EQ(r.lines(), (Lines{dwtest::status_en(-120, false, 0, 0),
                              dwtest::log_line("gap: " + std::to_string(big) + " samples missing"),
                              dwtest::log_line("retune 1.0000 MHz")}));
}

TEST(Program, CommandFrameOverOneMebibyteIsSkipped) {
  Bytes in;
  constexpr std::size_t kLimit = std::size_t{1} << 20;
  std::string over = R"({"type":"retune","freq_hz":1e6})";
  // The command one byte over the limit is skipped. The one padded to exactly the limit is still
  // handled, so the limit is inclusive.
  over.resize(kLimit + 1, '\x01');  // control bytes: each would grow six-fold when quoted
  std::string at_limit = R"({"type":"retune","freq_hz":2e6})";
  at_limit.resize(kLimit, ' ');
  testaudio::append_command(in, over);
  testaudio::append_command(in, at_limit);
  testaudio::append_command(in, R"({"type":"retune","freq_hz":3e6})");

  const dwtest::ProgramResult r = dwtest::run_dialwatch(in);
  expect_clean_exit(r);
  EXPECT_EQ(r.lines(),
            (Lines{dwtest::log_line("retune 2.0000 MHz"), dwtest::log_line("retune 3.0000 MHz")}));
}

bool valid_record_line(const std::string& l) {
  // A line passes if it starts as a typed record, ends with a brace, and has no bare inf or nan
  // value after a colon.
  if (l.rfind("{\"type\":\"", 0) != 0 || l.back() != '}') return false;
  for (const char* bad : {":inf", ":-inf", ":nan", ":-nan", ":NaN"}) {
    if (l.find(bad) != std::string::npos) return false;
  }
  return true;
}

TEST(Program, GarbageAndNonFiniteSamplesNeverBreakIt) {
  // Non-finite samples inside otherwise normal audio, then garbage bytes.
  Bytes in;
  testaudio::AudioStream audio(in, 1200);
  Samples s = testaudio::sine(1000.0, 0.5, kRate, 20 * kBlock);
  // Every 997th sample is replaced, cycling through +inf, -inf and NaN by i % 3.
  for (std::size_t i = 0; i < s.size(); i += 997) {
    s[i] = (i % 3 == 0)   ? std::numeric_limits<float>::infinity()
           : (i % 3 == 1) ? -std::numeric_limits<float>::infinity()
                          : std::numeric_limits<float>::quiet_NaN();
  }
  audio.send(s);
  audio.send(key_blocks("3", 3, 1));
  std::uint64_t x = 88172645463325252ull;
  // The xorshift64 steps (13, 7, 17) with a fixed seed give the same garbage bytes on every run.
  for (int i = 0; i < 200000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    in.push_back(static_cast<std::uint8_t>(x));
  }
  const dwtest::ProgramResult r = dwtest::run_dialwatch(in);
  expect_clean_exit(r);
  const Lines lines = r.lines();
  ASSERT_FALSE(lines.empty());
  for (const std::string& l : lines) EXPECT_TRUE(valid_record_line(l)) << l;
}

// After its output is closed, the program must still consume all of its input and exit with status
// 0 before the deadline.
TEST(Program, ClosedOutputDoesNotEndItEarly) {
  Bytes in;
  testaudio::AudioStream audio(in, 4800);
  testaudio::append_command(in, R"({"type":"start"})");
  audio.send(key_blocks("123", 4, 4));
  audio.send(testaudio::sine(1000.0, 0.5, kRate, kRate));
  const dwtest::ProgramResult r = dwtest::run_dialwatch(in, 20000, /*close_stdout_early=*/true);
  expect_clean_exit(r);
}

}  // namespace
