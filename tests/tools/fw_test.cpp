// norva-fw end to end under norva-emu: dump size, write and verify, a forced mismatch, and
// the failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "recording.h"
#include "tool_paths.h"
#include "tool_process.h"

namespace {

using namespace tooltest;

// Fills `path` with `n` bytes where byte i is (i * 7 + seed) & 0xFF; with seed 3, byte 0 is 3 and
// byte 1 is 10. The seed lets tests make images with different content.
void write_bytes(const std::string& path, size_t n, uint8_t seed) {
  std::ofstream out(path, std::ios::binary);
  for (size_t i = 0; i < n; ++i) out.put(static_cast<char>((i * 7 + seed) & 0xFF));
}

// With no norva-emu options there is one classic receiver, so norva-fw needs no `-d` to pick it.
TEST(NorvaFw, DumpIsTheWholeClassicStore) {
  TempDir dir;
  const auto r = run(under_emu({}, kFw, {"--dump", dir.path("d.bin")}));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string dump = read_file(dir.path("d.bin"));
  // The dump must hold the whole classic store, exactly 133120 bytes, neither cut short nor
  // padded.
  ASSERT_EQ(dump.size(), 133120u);
  // The emulated store starts out holding byte i = i % 251.
  EXPECT_EQ(static_cast<uint8_t>(dump[1000]), 1000 % 251);
}

TEST(NorvaFw, DumpIsTheWholeKestrelStore) {
  TempDir dir;
  // `-d kestrel:0` selects the first kestrel receiver; the classic count is left at its default.
  const auto r =
      run(under_emu({"--kestrel", "1"}, kFw, {"-d", "kestrel:0", "--dump", dir.path("d.bin")}));
  ASSERT_EQ(r.status, 0) << r.err;
  // 196608 bytes is the kestrel store: 192 blocks of 1024 bytes, as the oversize messages below
  // state.
  EXPECT_EQ(read_file(dir.path("d.bin")).size(), 196608u);
}

// "-" is standard output for --dump and standard input for --write, not a file of that name.
TEST(NorvaFw, DashIsTheStandardStreams) {
  TempDir dir;
  // The shell changes into the temporary directory before running norva-fw (`$0`), so a file
  // wrongly named "-" would appear there for the check further down.
  const auto dump = run(
      under_emu({}, "/bin/sh", {"-c", "cd \"$1\" && exec \"$0\" --dump -", kFw, dir.path(".")}));
  ASSERT_EQ(dump.status, 0) << dump.err;
  ASSERT_EQ(dump.out.size(), 133120u);
  EXPECT_EQ(static_cast<uint8_t>(dump.out[1000]), 1000 % 251);
  EXPECT_FALSE(std::filesystem::exists(dir.path("-")));
  // Standard input is read once, for the write and for the verification after it.
  write_bytes(dir.path("img.bin"), 5000, 3);
  // The image comes only through a redirect, so standard input is a stream that cannot be reopened
  // for the verify pass.
  const auto write = run(under_emu(
      {"--kestrel", "1"}, "/bin/sh",
      {"-c", "exec \"$0\" -d kestrel:0 --write - --verify < \"$1\"", kFw, dir.path("img.bin")}));
  EXPECT_EQ(write.status, 0) << write.err;
  EXPECT_NE(write.err.find("verified 5000 bytes"), std::string::npos) << write.err;
}

class NorvaFwVerify : public ::testing::TestWithParam<const char*> {};

TEST_P(NorvaFwVerify, WriteThenVerifyReadsTheImageBack) {
  TempDir dir;
  write_bytes(dir.path("img.bin"), 5000, 3);
  // Both kinds are emulated at once, so each parameter's `-d` finds its receiver beside a receiver
  // of the other kind.
  const auto r = run(under_emu({"--classic", "1", "--kestrel", "1"}, kFw,
                               {"-d", GetParam(), "--write", dir.path("img.bin"), "--verify"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("verified 5000 bytes"), std::string::npos) << r.err;
}

// Each parameter's first seven characters are its kind without ":0", since test names may not
// contain a colon.
INSTANTIATE_TEST_SUITE_P(Kinds, NorvaFwVerify, ::testing::Values("classic:0", "kestrel:0"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           return std::string(p.param).substr(0, 7);
                         });

TEST(NorvaFw, VerifyNamesTheFirstDifferingOffset) {
  TempDir dir;
  // The store holds i % 251; an image equal to it for 3000 bytes differs first at 3000 once
  // the store keeps its content (--fw-readonly).
  {
    std::ofstream out(dir.path("img.bin"), std::ios::binary);
    // Byte 3000 of the image is 0xAA while the store holds 3000 % 251 = 239, so 3000 is the first
    // difference. It prints as 0xbb8 in hex.
    for (size_t i = 0; i < 4000; ++i) out.put(static_cast<char>(i < 3000 ? i % 251 : 0xAA));
  }
  const auto r =
      run(under_emu({"--fw-readonly"}, kFw, {"--write", dir.path("img.bin"), "--verify"}));
  // A mismatch fails with status 1, not the usage status 2.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("first difference at offset 3000 (0xbb8)"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

// The kestrel store holds 192 blocks although the libraries send up to 256: an image that
// does not fit is refused before its first block, and the store keeps its old content.
TEST(NorvaFw, ImageLargerThanTheKestrelStoreIsRefusedAndNothingIsWritten) {
  TempDir dir;
  write_bytes(dir.path("big.bin"), 200000, 5);
  const std::string dump = dir.path("d.bin");
  // Both norva-fw runs share one norva-emu session, so the dump sees the store just after the
  // refused write. `;` and `echo write=$?` keep the failed write's status without stopping the
  // script.
  const auto r =
      run({kEmu, "--kestrel", "1", "--", "/bin/sh", "-c",
           "\"$0\" -d kestrel:0 --write \"$1\"; echo write=$?; \"$0\" -d kestrel:0 --dump \"$2\"",
           kFw, dir.path("big.bin"), dump});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("write=1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("big.bin holds 200000 bytes; the kestrel receiver's firmware store holds "
                       "1 to 196608 bytes (192 blocks); nothing was written"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  const std::string store = read_file(dump);
  ASSERT_EQ(store.size(), 196608u);
  // The first changed byte stops the test and names its offset.
  for (size_t i = 0; i < store.size(); ++i) {
    ASSERT_EQ(static_cast<uint8_t>(store[i]), i % 251) << "store changed at " << i;
  }
}

// The largest image each store holds is written and read back; one byte more is refused.
TEST(NorvaFw, EachStoreTakesImagesUpToItsSize) {
  TempDir dir;
  // 196608 is exactly the kestrel store and 196609 one byte over. 262112 is the largest image the
  // classic messages accept.
  write_bytes(dir.path("kestrel.bin"), 196608, 9);
  write_bytes(dir.path("kestrel1.bin"), 196609, 9);
  write_bytes(dir.path("classic.bin"), 262112, 9);
  // `&&` writes the classic image only after the kestrel write and its verification succeeded.
  const auto fits = run(under_emu({"--classic", "1", "--kestrel", "1"}, "/bin/sh",
                                  {"-c",
                                   "\"$0\" -d kestrel:0 --write \"$1\" --verify && "
                                   "\"$0\" -d classic:0 --write \"$2\"",
                                   kFw, dir.path("kestrel.bin"), dir.path("classic.bin")}));
  EXPECT_EQ(fits.status, 0) << fits.err;
  EXPECT_NE(fits.err.find("verified 196608 bytes"), std::string::npos) << fits.err;
  const auto over = run(
      under_emu({"--kestrel", "1"}, kFw, {"-d", "kestrel:0", "--write", dir.path("kestrel1.bin")}));
  EXPECT_EQ(over.status, 1);
  EXPECT_NE(over.err.find("holds 196609 bytes"), std::string::npos) << over.err;
}

// One failing norva-fw run: the norva-emu options, the norva-fw arguments, and the exit status and
// stderr text it must produce.
struct FwFailure {
  const char* name;
  std::vector<std::string> emu_args;
  std::vector<std::string> fw_args;  // "@" is replaced by the temporary directory
  int status;
  const char* message;
};

void PrintTo(const FwFailure& c, std::ostream* os) { *os << c.name; }

class NorvaFwFailure : public ::testing::TestWithParam<FwFailure> {};

TEST_P(NorvaFwFailure, ExitsWithOneLineOnStderr) {
  TempDir dir;
  // Fixtures every case can name: 2048 bytes fits any store, 262113 is one byte above the classic
  // limit, and an empty file sits below every limit.
  write_bytes(dir.path("img.bin"), 2048, 1);
  write_bytes(dir.path("big.bin"), 262113, 1);
  write_bytes(dir.path("empty.bin"), 0, 1);
  std::vector<std::string> argv{kEmu};
  argv.insert(argv.end(), GetParam().emu_args.begin(), GetParam().emu_args.end());
  argv.insert(argv.end(), {"--", kFw});
  for (std::string a : GetParam().fw_args) {
    // "@" alone becomes the temporary directory itself, for the case that passes a directory as
    // the image. "@name" becomes a file inside that directory.
    if (a[0] == '@') a = a.size() == 1 ? dir.path(".") : dir.path(a.substr(1));
    argv.push_back(a);
  }
  const auto r = run(argv);
  EXPECT_EQ(r.status, GetParam().status) << r.err;
  EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
  // The error must be one line, its only newline the last character.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
}

// Usage errors (no mode, both modes, a stray --verify, an unknown argument) exit with 2; failures
// of the device, a file or the image exit with 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, NorvaFwFailure,
    ::testing::Values(
        FwFailure{"AccessDenied", {"--deny"}, {"--dump", "@d"}, 1, "norva-sdr.rules"},
        FwFailure{"NoReceiver", {"--classic", "0"}, {"--dump", "@d"}, 1, "no receiver attached"},
        FwFailure{"DumpNotWritable", {}, {"--dump", "/nonexistent/d"}, 1, "cannot create"},
        FwFailure{"DumpToAFullDisk",
                  {"--kestrel", "1"},
                  {"-d", "kestrel:0", "--dump", "/dev/full"},
                  1,
                  "cannot write the firmware to /dev/full: No space left on device"},
        FwFailure{"ImageIsADirectory",
                  {},
                  {"--write", "@", "--verify"},
                  1,
                  ": Is a directory; give the path of a firmware image"},
        FwFailure{"ImageMissing", {}, {"--write", "@missing"}, 1, "cannot read"},
        FwFailure{"ImageTooLarge", {}, {"--write", "@big.bin"}, 1, "1 to 262112 bytes"},
        FwFailure{"ImageEmpty", {}, {"--write", "@empty.bin"}, 1, "1 to 262112 bytes"},
        // A kestrel names its own store's limits, also for images no receiver takes.
        FwFailure{"KestrelImageEmpty",
                  {"--kestrel", "1"},
                  {"-d", "kestrel:0", "--write", "@empty.bin"},
                  1,
                  "empty.bin holds 0 bytes; the kestrel receiver's firmware store holds 1 to "
                  "196608 bytes (192 blocks); nothing was written"},
        FwFailure{"KestrelImageAboveEveryStore",
                  {"--kestrel", "1"},
                  {"-d", "kestrel:0", "--write", "@big.bin"},
                  1,
                  "big.bin holds 262113 bytes; the kestrel receiver's firmware store holds 1 to "
                  "196608 bytes (192 blocks)"},
        FwFailure{"EmptyStandardInput",
                  {},
                  {"--write", "-"},
                  1,
                  "standard input holds 0 bytes; a firmware image has 1 to 262112 bytes"},
        FwFailure{"NeitherDumpNorWrite", {}, {}, 2, "exactly one"},
        FwFailure{"Both", {}, {"--dump", "@d", "--write", "@img.bin"}, 2, "exactly one"},
        FwFailure{"VerifyWithoutWrite", {}, {"--dump", "@d", "--verify"}, 2, "--verify goes"},
        FwFailure{"UnknownOption", {}, {"--flash", "@img.bin"}, 2, "unknown argument"}),
    [](const ::testing::TestParamInfo<FwFailure>& p) { return std::string(p.param.name); });

}  // namespace
