// norva-info end to end under norva-emu: text, JSON, no receiver, access denied, usage.
#include <gtest/gtest.h>

#include <utility>

#include "norva_versions.h"

#include "tool_paths.h"
#include "tool_process.h"

namespace {

using namespace tooltest;

// The classic receiver's sample rates in Hz, highest first, as JSON array text; classic_json
// splices it in unchanged, so the order must match norva-info's output exactly.
const std::string kClassicRates =
    "[80000000,50000000,40000000,32000000,25000000,20000000,16000000,12500000,10000000,"
    "8000000]";

// Builds the exact JSON object norva-info prints for one emulated classic receiver. Only the index
// and serial vary, so key order and board strings must match byte for byte.
std::string classic_json(int index, const std::string& serial) {
  return "{\"kind\":\"classic\",\"index\":" + std::to_string(index) + ",\"serial\":\"" + serial +
         "\",\"manufacturer\":\"Norva\",\"product\":\"Norva classic receiver\","
         "\"hw_revision\":\"2.1.0\",\"fw_version\":\"2.4.0 Nov 10 2026\",\"sample_rates\":" +
         kClassicRates + "}";
}

TEST(NorvaInfo, JsonListsEveryReceiverWithBoardStringsAndRates) {
  // The arguments before kInfo go to the emulator and those after it go to norva-info. Serials
  // follow the index, so index 0 has NVC000000001 and index 1 has NVC000000002.
  const auto r = run(under_emu({"--classic", "2"}, kInfo, {"--json"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"receivers\":[" + classic_json(0, "NVC000000001") + "," +
                       classic_json(1, "NVC000000002") + "]}\n");
  EXPECT_EQ(r.err, "");
}

// Classic receivers come before kestrels, and each kind numbers its own indices from 0. The
// kestrel's rate list has no 80 MHz entry.
TEST(NorvaInfo, JsonListsClassicThenKestrel) {
  const auto r = run(under_emu({"--classic", "1", "--kestrel", "1"}, kInfo, {"--json"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"receivers\":[" + classic_json(0, "NVC000000001") +
                       ",{\"kind\":\"kestrel\",\"index\":0,\"serial\":\"NVK000000001\","
                       "\"manufacturer\":\"Norva\",\"product\":\"Norva kestrel receiver\","
                       "\"hw_revision\":\"3.0\",\"fw_version\":\"3.1.0 Nov 12 2026\","
                       "\"sample_rates\":[50000000,40000000,32000000,25000000,20000000,"
                       "16000000,12500000,10000000,8000000]}]}\n");
}

TEST(NorvaInfo, TextNamesKindIndexSerialAndRates) {
  // With no emulator options a single classic receiver is present, shown in the text as classic:0.
  const auto r = run(under_emu({}, kInfo, {}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "classic:0  serial NVC000000001\n"
            "  manufacturer  Norva\n"
            "  product       Norva classic receiver\n"
            "  hw revision   2.1.0\n"
            "  firmware      2.4.0 Nov 10 2026\n"
            "  sample rates  80000000 50000000 40000000 32000000 25000000 20000000 16000000 "
            "12500000 10000000 8000000 Hz\n");
}

// The JSON is still printed, with an empty array, while status 1 and stderr report that no
// receiver was found.
TEST(NorvaInfo, NoReceiverGivesAnEmptyListAndStatusOne) {
  const auto r = run(under_emu({"--classic", "0"}, kInfo, {"--json"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "{\"receivers\":[]}\n");
  EXPECT_NE(r.err.find("no receiver attached"), std::string::npos) << r.err;
}

// The receiver is still listed with a masked serial. The message names the access problem and the
// rules file.
TEST(NorvaInfo, AccessDeniedNamesTheUdevRule) {
  const auto r = run(under_emu({"--deny"}, kInfo, {}));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("classic:0  serial XXXXXXXXXXXX\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("access denied"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("norva-sdr.rules"), std::string::npos) << r.err;
  // The first newline must be the last character, so stderr holds exactly one line.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
}

// An unknown option gives status 2 and names itself. --help gives status 0, and rfind at position
// 0 checks that the output starts with the usage line.
TEST(NorvaInfo, UsageErrorAndHelp) {
  const auto bad = run({kInfo, "--jsn"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--jsn"), std::string::npos);
  const auto help = run({kInfo, "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: norva-info", 0), 0u) << help.out;
}

// Each tool's --version names the suite and both libraries with the numbers set in the build.
TEST(ReceiverTools, VersionNamesTheLibrariesBuiltWith) {
  // Adjacent string literals join the build's version macros into one suffix that every tool must
  // print after its own name.
  const std::string libraries = " " NORVA_SUITE_VERSION " (libnorva " NORVA_LIBRARY_VERSION
                                ", libnorva_sdr " NORVA_SDR_LIBRARY_VERSION ")\n";
  // Each name is a const char*, so name + libraries works only because libraries is a std::string.
  for (const auto& [name, path] : {std::pair{"norva-info", kInfo}, std::pair{"norva-rx", kRx},
                                   std::pair{"norva-fw", kFw}, std::pair{"norva-emu", kEmu}}) {
    const auto version = run({path, "--version"});
    EXPECT_EQ(version.status, 0) << name;
    EXPECT_EQ(version.out, name + libraries);
  }
}

}  // namespace
