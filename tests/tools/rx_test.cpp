// norva-rx end to end under norva-emu: exact sizes in each format, the tone at its offset
// in the samples and in the spectrum, a clean stop on SIGINT, and the failures.
#include <gtest/gtest.h>
#include <signal.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "recording.h"
#include "tool_paths.h"
#include "tool_process.h"

namespace {

using namespace tooltest;

struct FormatCase {
  const char* name;
  const char* device;
  const char* format;
  const char* frequency;
  double rate;
  double offset;
  size_t header;  // bytes before the samples
  size_t sample_bytes;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class NorvaRxFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(NorvaRxFormat, RecordsExactlyTheSamplesWithTheToneAtItsOffset) {
  const FormatCase& c = GetParam();
  TempDir dir;
  const std::string out = dir.path("rec"), svg = dir.path("spectrum.svg");
  constexpr size_t kSamples = 150000;
  const std::string offset = std::to_string(static_cast<long>(c.offset));
  const auto r = run(
      under_emu({"--classic", "1", "--kestrel", "1", "--signal", "tone:" + offset}, kRx,
                {"-d", c.device, "-f", c.frequency, "-s", std::to_string(static_cast<long>(c.rate)),
                 "-n", std::to_string(kSamples), "-F", c.format, "--spectrum", svg, out}));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string bytes = read_file(out);
  ASSERT_EQ(bytes.size(), c.header + kSamples * c.sample_bytes);
  const auto x = c.sample_bytes == 8 ? cf32_samples(bytes) : cs16_samples(bytes, c.header);
  EXPECT_NEAR(tone_frequency(x, c.rate), c.offset, 100.0);
  if (c.header == 44) {
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(le32(bytes, 4), 36 + kSamples * 4);
    EXPECT_EQ(le32(bytes, 24), static_cast<uint32_t>(c.rate));
    EXPECT_EQ(le32(bytes, 40), kSamples * 4);
  }
  // "spectrum peak at +100000 Hz from ..."; within one FFT bin.
  const size_t at = r.err.find("spectrum peak at ");
  ASSERT_NE(at, std::string::npos) << r.err;
  const double peak = std::strtod(r.err.c_str() + at + 17, nullptr);
  EXPECT_NEAR(peak, c.offset, c.rate / 4096);
  EXPECT_NE(read_file(svg).find("<polyline"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, NorvaRxFormat,
    ::testing::Values(
        FormatCase{"ClassicCf32At433MHz", "classic:0", "cf32", "433.92M", 10e6, 100000, 0, 8},
        FormatCase{"ClassicCs16At2400MHz", "NVC000000001", "cs16", "2.4G", 8e6, -250000, 0, 4},
        FormatCase{"ClassicWavAt5800MHz", "classic:0", "wav", "5800000000", 20e6, 1000000, 44, 4},
        FormatCase{"KestrelCf32At100MHz", "kestrel:0", "cf32", "100M", 25e6, -2000000, 0, 8},
        FormatCase{"KestrelWavAt868MHz", "NVK000000001", "wav", "868M", 12.5e6, 50000, 44, 4}),
    [](const ::testing::TestParamInfo<FormatCase>& p) { return std::string(p.param.name); });

TEST(NorvaRx, SecondsTimesTheRateSetAndStandardOutput) {
  const auto r = run(under_emu({}, kRx, {"-f", "100M", "-s", "8M", "-t", "0.01", "-"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.size(), 80000u * 8);
}

TEST(NorvaRx, WithoutDeviceTakesTheFirstKestrelWhenNoClassicIsAttached) {
  const auto r = run(under_emu({"--classic", "0", "--kestrel", "1", "--signal", "tone:300000"}, kRx,
                               {"-f", "100M", "-s", "8M", "-n", "50000", "-"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NEAR(tone_frequency(cf32_samples(r.out), 8e6), 300000, 100.0);
}

TEST(NorvaRx, RateIsTheNearestTheReceiverOffersAndTheWavHeaderSaysSo) {
  TempDir dir;
  const auto r = run(
      under_emu({}, kRx, {"-f", "100M", "-s", "9M", "-n", "1000", "-F", "wav", dir.path("r.wav")}));
  ASSERT_EQ(r.status, 0) << r.err;
  // 9 MHz lies midway between 10 and 8 MHz: the tie goes to the rate listed first, 10 MHz.
  EXPECT_EQ(le32(read_file(dir.path("r.wav")), 24), 10000000u);
}

TEST(NorvaRx, SigintStopsCleanlyWithAValidWavAndReleasesTheReceiver) {
  TempDir dir;
  const std::string wav = dir.path("long.wav");
  // The shell ignores SIGINT so that only norva-rx stops; norva-fw then opens the receiver
  // again, which works only once norva-rx has released it.
  Process p({kEmu, "--", "/bin/sh", "-c",
             "trap '' INT; \"$0\" -f 100M -s 8M -t 100 -F wav \"$1\"; echo rx=$?; "
             "\"$2\" --dump \"$3\"; echo fw=$?",
             kRx, wav, kFw, dir.path("dump.bin")});
  ASSERT_TRUE(wait_file_size(wav, 1 << 20, std::chrono::seconds(120)));
  kill(-p.pid(), SIGINT);  // the whole group, as a terminal's Ctrl-C
  ASSERT_EQ(p.wait_exit(), 0) << p.err();
  EXPECT_NE(p.out().find("rx=0\n"), std::string::npos) << p.out() << p.err();
  EXPECT_NE(p.out().find("fw=0\n"), std::string::npos) << p.out() << p.err();
  EXPECT_NE(p.err().find("stopped by SIGINT"), std::string::npos) << p.err();
  const std::string bytes = read_file(wav);
  ASSERT_GT(bytes.size(), 44u);
  EXPECT_EQ((bytes.size() - 44) % 4, 0u);
  EXPECT_EQ(le32(bytes, 40), bytes.size() - 44);
  EXPECT_EQ(le32(bytes, 4), bytes.size() - 8);
}

TEST(NorvaRx, SigintOnStandardOutputLeavesWholeSamples) {
  Process p(under_emu({}, kRx, {"-f", "100M", "-s", "8M", "-t", "1000", "-"}));
  ASSERT_TRUE(p.read_out_at_least(1 << 20));
  p.signal(SIGINT);  // norva-emu passes it on
  EXPECT_EQ(p.wait_exit(), 0) << p.err();
  EXPECT_EQ(p.out().size() % 8, 0u);
}

// The kestrel firmware takes any rate: norva-rx takes the nearest the receiver lists, as the
// classic library does, and the WAV header says which.
TEST(NorvaRx, KestrelRateIsTheNearestItLists) {
  TempDir dir;
  for (const auto& [asked, set] : {std::pair{"1", 8000000u}, std::pair{"7M", 8000000u},
                                   std::pair{"60M", 50000000u}, std::pair{"14.25M", 16000000u}}) {
    const auto r = run(under_emu({"--kestrel", "1"}, kRx,
                                 {"-d", "kestrel:0", "-f", "100M", "-s", asked, "-n", "1000", "-F",
                                  "wav", dir.path("r.wav")}));
    ASSERT_EQ(r.status, 0) << asked << ": " << r.err;
    EXPECT_EQ(le32(read_file(dir.path("r.wav")), 24), set) << asked;
  }
}

// A reader of standard output that stops reading makes the writer fall behind; the buffers
// dropped meanwhile leave gaps. norva-rx names each by its sample offset (where the tone's
// phase jumps by what the missing samples would have turned it) and ends with status 3.
TEST(NorvaRx, GapsLeftByAStalledReaderAreNamedAndEndWithStatusThree) {
  // Each lost buffer of 262144 samples turns this tone by 0.618 of a cycle: every count of
  // lost buffers leaves a visible jump.
  constexpr double kRate = 8e6, kTone = 122089.1734;
  constexpr size_t kSamples = 16 * 262144;  // twice what the ring and the pipe hold
  Process p(under_emu({"--signal", "tone:122089.1734"}, kRx,
                      {"-f", "100M", "-s", "8M", "-n", std::to_string(kSamples), "-"}),
            {.stderr_terminal = true});
  // Standard output stays unread until the progress line counts lost buffers.
  const auto lost_some = [](const std::string& err) {
    for (size_t at = err.find(" buffers lost "); at != std::string::npos;
         at = err.find(" buffers lost ", at + 1)) {
      const size_t digits = err.find_last_not_of("0123456789", at - 1) + 1;
      if (digits < at && std::stoull(err.substr(digits, at - digits)) > 0) return true;
    }
    return false;
  };
  ASSERT_TRUE(p.wait_err_leaving_out_unread(lost_some)) << p.err();
  // Generous: under the sanitizers the emulated stream takes long to wind down.
  ASSERT_EQ(p.wait_exit(240s), 3) << p.err();
  EXPECT_NE(p.err().find("buffers lost because standard output did not keep up\n"),
            std::string::npos)
      << p.err();
  const size_t line = p.err().find("norva-rx: the recording is not continuous: ");
  ASSERT_NE(line, std::string::npos) << p.err();
  const std::string gaps_line = p.err().substr(line, p.err().find('\n', line) - line);
  std::vector<std::pair<size_t, size_t>> gaps;  // offset, samples missing
  // "... at sample offsets A (N samples missing), B (M samples missing); exit status 3"
  for (size_t at = gaps_line.find(" samples missing)"); at != std::string::npos;
       at = gaps_line.find(" samples missing)", at + 1)) {
    const size_t open = gaps_line.rfind(" (", at);
    const size_t offset = gaps_line.rfind(' ', open - 1) + 1;
    gaps.emplace_back(std::stoull(gaps_line.substr(offset, open - offset)),
                      std::stoull(gaps_line.substr(open + 2, at - open - 2)));
  }
  ASSERT_FALSE(gaps.empty()) << gaps_line;

  const auto x = cf32_samples(p.out());
  ASSERT_EQ(x.size(), kSamples);
  const double step = 2 * M_PI * kTone / kRate;
  std::vector<std::pair<size_t, double>> jumps;  // where, by how much beyond the usual step
  for (size_t n = 4097; n < x.size(); ++n) {
    const double turn = std::remainder(std::arg(x[n] * std::conj(x[n - 1])) - step, 2 * M_PI);
    if (std::fabs(turn) > 0.02) jumps.emplace_back(n, turn);
  }
  ASSERT_EQ(jumps.size(), gaps.size()) << gaps_line;
  for (size_t i = 0; i < gaps.size(); ++i) {
    EXPECT_EQ(jumps[i].first, gaps[i].first) << gaps_line;
    EXPECT_NEAR(jumps[i].second,
                std::remainder(static_cast<double>(gaps[i].second) * step, 2 * M_PI), 0.02)
        << gaps_line;
  }
}

// The spectrum picture may not overwrite the recording: the same path in any spelling, the
// same file under another name, or the file standard output goes to. Refused before anything
// is opened, so the file keeps its content.
TEST(NorvaRx, SpectrumNamingTheRecordingItselfIsAUsageError) {
  TempDir dir;
  const std::string rec = dir.path("rec");
  std::ofstream(rec) << "keep";
  ASSERT_EQ(link(rec.c_str(), dir.path("hard").c_str()), 0);
  ASSERT_EQ(symlink(rec.c_str(), dir.path("sym").c_str()), 0);
  ASSERT_EQ(mkdir(dir.path("sub").c_str(), 0700), 0);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {rec, rec},
      {rec, dir.path("./rec")},
      {rec, dir.path("hard")},
      {dir.path("sym"), rec},
      {dir.path("new"), dir.path("sub/../new")}};
  for (const auto& [out, spectrum] : cases) {
    const auto r = run(
        under_emu({}, kRx, {"-f", "100M", "-s", "8M", "-n", "10", "--spectrum", spectrum, out}));
    EXPECT_EQ(r.status, 2) << out << " / " << spectrum << ": " << r.err;
    EXPECT_NE(r.err.find("--spectrum names the recording's own file"), std::string::npos) << r.err;
  }
  EXPECT_TRUE(read_file(rec) == "keep") << "the recording was overwritten";
  EXPECT_FALSE(std::filesystem::exists(dir.path("new")));
  // Standard output sent to the file the picture names.
  const auto r = run(
      under_emu({}, "/bin/sh",
                {"-c", "exec \"$0\" -f 100M -s 8M -n 10 --spectrum \"$1\" - > \"$1\"", kRx, rec}));
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("--spectrum names the recording's own file"), std::string::npos) << r.err;
  // The picture on standard output, which goes to the recording's file.
  const auto r2 = run(
      under_emu({}, "/bin/sh",
                {"-c", "exec \"$0\" -f 100M -s 8M -n 10 --spectrum - \"$1\" > \"$1\"", kRx, rec}));
  EXPECT_EQ(r2.status, 2) << r2.err;
  EXPECT_NE(r2.err.find("--spectrum names the recording's own file"), std::string::npos) << r2.err;
  // Both on standard output.
  const auto both =
      run(under_emu({}, kRx, {"-f", "100M", "-s", "8M", "-n", "10", "--spectrum", "-", "-"}));
  EXPECT_EQ(both.status, 2) << both.err;
  EXPECT_EQ(both.err,
            "norva-rx: --spectrum - and OUT - both name standard output; send the recording or "
            "the picture to a file; see norva-rx --help\n");
  EXPECT_TRUE(both.out.empty());
}

// "--spectrum -" writes the picture to standard output, not to a file named "-".
TEST(NorvaRx, SpectrumToStandardOutput) {
  TempDir dir;
  const auto r =
      run(under_emu({}, "/bin/sh",
                    {"-c", "cd \"$1\" && exec \"$0\" -f 100M -s 8M -n 50000 --spectrum - rec", kRx,
                     dir.path(".")}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("<svg", 0), 0u) << r.out.substr(0, 80);
  EXPECT_EQ(r.out.substr(r.out.size() - 7), "</svg>\n");
  EXPECT_NE(r.out.find("<polyline"), std::string::npos);
  EXPECT_NE(r.err.find("picture written to standard output"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(dir.path("rec")).size(), 50000u * 8);
  EXPECT_FALSE(std::filesystem::exists(dir.path("-")));
}

struct FailureCase {
  const char* name;
  std::vector<std::string> emu_args;
  std::vector<std::string> rx_args;
  int status;
  const char* message;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class NorvaRxFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(NorvaRxFailure, ExitsWithOneLineOnStderr) {
  const FailureCase& c = GetParam();
  std::vector<std::string> argv{kEmu};
  argv.insert(argv.end(), c.emu_args.begin(), c.emu_args.end());
  argv.insert(argv.end(), {"--", kRx});
  argv.insert(argv.end(), c.rx_args.begin(), c.rx_args.end());
  const auto r = run(argv);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  EXPECT_EQ(r.err.rfind("norva-rx: ", 0), 0u) << r.err;
}

const std::vector<std::string> kShort{"-f", "100M", "-s", "8M", "-n", "10", "/dev/null"};

INSTANTIATE_TEST_SUITE_P(
    Cases, NorvaRxFailure,
    ::testing::Values(
        FailureCase{"AccessDenied", {"--deny"}, kShort, 1, "norva-sdr.rules"},
        FailureCase{"NoReceiver", {"--classic", "0"}, kShort, 1, "no receiver attached"},
        FailureCase{"NoSuchIndex",
                    {},
                    {"-d", "classic:1", "-f", "100M", "-s", "8M", "-n", "10", "/dev/null"},
                    1,
                    "no classic receiver number 1"},
        FailureCase{"NoSuchSerial",
                    {},
                    {"-d", "NVC999", "-f", "100M", "-s", "8M", "-n", "10", "/dev/null"},
                    1,
                    "no receiver with serial NVC999"},
        FailureCase{"OutNotWritable",
                    {},
                    {"-f", "100M", "-s", "8M", "-n", "10", "/nonexistent/dir/x"},
                    1,
                    "cannot create /nonexistent/dir/x"},
        FailureCase{"FrequencyOutOfRange",
                    {},
                    {"-f", "10M", "-s", "8M", "-n", "10", "/dev/null"},
                    1,
                    "-8 (Unsuppotred parameter or mode)"},
        FailureCase{"KestrelFrequencyBelowItsRange",
                    {"--kestrel", "1"},
                    {"-d", "kestrel:0", "-f", "1", "-s", "8M", "-n", "10", "/dev/null"},
                    1,
                    "cannot tune to 1 Hz: it tunes from 50000000 to 6900000000 Hz; choose a "
                    "frequency in its range"},
        FailureCase{"KestrelFrequencyAboveItsRange",
                    {"--kestrel", "1"},
                    {"-d", "kestrel:0", "-f", "7G", "-s", "8M", "-n", "10", "/dev/null"},
                    1,
                    "cannot tune to 7000000000 Hz"},
        // Refused before the recording starts, not after it.
        FailureCase{"SpectrumNotWritable",
                    {},
                    {"-f", "100M", "-s", "8M", "-t", "1000", "--spectrum", "/nonexistent/s.svg",
                     "/dev/null"},
                    1,
                    "cannot write the spectrum picture /nonexistent/s.svg: No such file or "
                    "directory; choose a writable path"},
        FailureCase{"NoLength", {}, {"-f", "100M", "-s", "8M", "/dev/null"}, 2, "exactly one"},
        FailureCase{"BothLengths",
                    {},
                    {"-f", "1G", "-s", "8M", "-n", "5", "-t", "1", "x"},
                    2,
                    "exactly one"},
        FailureCase{"NoFrequency", {}, {"-s", "8M", "-n", "5", "x"}, 2, "-f HZ is required"},
        FailureCase{"BadFormat",
                    {},
                    {"-f", "1G", "-s", "8M", "-n", "5", "-F", "u8", "x"},
                    2,
                    "-F takes cf32, cs16 or wav"},
        FailureCase{"BadGain",
                    {},
                    {"-f", "1G", "-s", "8M", "-n", "5", "--lna", "4", "x"},
                    2,
                    "--lna takes 0 to 3"},
        FailureCase{"BadDevice",
                    {},
                    {"-d", "classic:x", "-f", "1G", "-s", "8M", "-n", "5", "x"},
                    2,
                    "-d takes"},
        FailureCase{"NoOut", {}, {"-f", "1G", "-s", "8M", "-n", "5"}, 2, "OUT is required"}),
    [](const ::testing::TestParamInfo<FailureCase>& p) { return std::string(p.param.name); });

}  // namespace
