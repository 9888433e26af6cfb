// norva-emu end to end: the receivers and serials a program sees, access refused, exit
// statuses passed through, signals passed on, usage errors.
#include <gtest/gtest.h>
#include <signal.h>

#include "tool_process.h"

namespace {

using tooltest::run;

const std::string kEmu = NORVA_EMU_PATH;
const std::string kProbe = EMU_PROBE_PATH;

TEST(NorvaEmu, ProgramSeesTheClassicReceiversWithFixedSerials) {
  const auto r = run({kEmu, "--classic", "3", "--", kProbe});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("classic 3 NVC000000001 NVC000000002 NVC000000003 \n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("open 0\n"), std::string::npos) << r.out;
}

TEST(NorvaEmu, DefaultIsOneClassicReceiverAndKestrelCountsApart) {
  EXPECT_NE(run({kEmu, "--", kProbe}).out.find("classic 1 NVC000000001 \n"), std::string::npos);
  const auto kestrel_only = run({kEmu, "--kestrel", "2", "--", kProbe});
  EXPECT_NE(kestrel_only.out.find("classic 0 \n"), std::string::npos) << kestrel_only.out;
  EXPECT_NE(kestrel_only.out.find("open -1\n"), std::string::npos);
}

TEST(NorvaEmu, DenyRefusesOpeningButListsTheReceiver) {
  const auto r = run({kEmu, "--deny", "--", kProbe});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("classic 1 XXXXXXXXXXXX \n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("usb_open error -3\nPlease fix the device permissions by installing "
                       "norva-sdr.rules\nopen -1\n"),
            std::string::npos)
      << r.out;
}

struct StatusCase {
  const char* name;
  std::vector<std::string> args;
  int status;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class NorvaEmuStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(NorvaEmuStatus, ExitsWithTheCommandsStatus) {
  std::vector<std::string> argv{kEmu};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  const auto r = run(argv);
  EXPECT_EQ(r.status, GetParam().status) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NorvaEmuStatus,
    ::testing::Values(StatusCase{"CommandExitCode", {"--", "/bin/sh", "-c", "exit 7"}, 7},
                      StatusCase{"CommandWithoutDashes", {"/bin/sh", "-c", "exit 3"}, 3},
                      StatusCase{
                          "CommandKilled", {"--", "/bin/sh", "-c", "kill -KILL $$"}, 128 + SIGKILL},
                      StatusCase{"CommandMissing", {"--", "/nonexistent/program"}, 127},
                      StatusCase{"NoCommand", {"--classic", "1"}, 2},
                      StatusCase{"UnknownOption", {"--bogus", "--", "true"}, 2},
                      StatusCase{"BadCount", {"--classic", "x", "--", "true"}, 2},
                      StatusCase{"TooManyReceivers", {"--kestrel", "33", "--", "true"}, 2},
                      StatusCase{"BadSignal", {"--signal", "tone:abc", "--", "true"}, 2},
                      StatusCase{"UnknownSignal", {"--signal", "chirp", "--", "true"}, 2},
                      StatusCase{"KeyedSignal", {"--signal", "ook:50000", "--", "true"}, 0},
                      StatusCase{"Help", {"--help"}, 0}, StatusCase{"Version", {"--version"}, 0}),
    [](const ::testing::TestParamInfo<StatusCase>& c) { return std::string(c.param.name); });

TEST(NorvaEmu, HelpStatesTheSerialsAndTheThroughputLimit) {
  const auto r = run({kEmu, "--help"});
  EXPECT_NE(r.out.find("NVC000000001"), std::string::npos);
  EXPECT_NE(r.out.find("NVK000000001"), std::string::npos);
  EXPECT_NE(r.out.find("Throughput"), std::string::npos);
  EXPECT_TRUE(r.err.empty());
}

TEST(NorvaEmu, UsageErrorIsOneLineOnStderr) {
  const auto r = run({kEmu, "--signal", "chirp", "--", "true"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.out.empty());
  ASSERT_FALSE(r.err.empty());
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

TEST(NorvaEmu, PassesATerminationSignalOnToTheCommand) {
  tooltest::Process p({kEmu, "--", "/bin/sh", "-c", "echo ready; exec sleep 60"});
  ASSERT_TRUE(p.read_out_at_least(6));
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 128 + SIGTERM);
}

}  // namespace
