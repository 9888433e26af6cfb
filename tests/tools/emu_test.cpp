// norva-emu end to end: the receivers and serials a program sees, access refused, exit
// statuses passed through, signals passed on, usage errors; a receiver held by one program at
// a time, settings while streaming, a stream whose buffers are due in hours, programs left
// running after COMMAND, the folders of killed runs, every receiver open at once, and a stream
// at the top rates arriving whole and in order.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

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
    ::testing::Values(
        StatusCase{"CommandExitCode", {"--", "/bin/sh", "-c", "exit 7"}, 7},
        StatusCase{"CommandWithoutDashes", {"/bin/sh", "-c", "exit 3"}, 3},
        StatusCase{"CommandKilled", {"--", "/bin/sh", "-c", "kill -KILL $$"}, 128 + SIGKILL},
        StatusCase{"CommandMissing", {"--", "/nonexistent/program"}, 127},
        StatusCase{"NoCommand", {"--classic", "1"}, 2},
        StatusCase{"UnknownOption", {"--bogus", "--", "true"}, 2},
        StatusCase{"BadCount", {"--classic", "x", "--", "true"}, 2},
        StatusCase{"TooManyReceivers", {"--kestrel", "33", "--", "true"}, 2},
        StatusCase{"BadSignal", {"--signal", "tone:abc", "--", "true"}, 2},
        StatusCase{"UnknownSignal", {"--signal", "chirp", "--", "true"}, 2},
        StatusCase{"KeyedSignal", {"--signal", "ook:50000", "--", "true"}, 0},
        StatusCase{"Scene",
                   {"--signal", "tones:433.92M@-30,1090M@-35", "--noise", "-100", "--scan-dwell",
                    "3", "--", "true"},
                   0},
        StatusCase{"BadScene", {"--signal", "tones:433.92M", "--", "true"}, 2},
        StatusCase{"NoiseWithoutScene", {"--noise", "-90", "--", "true"}, 2},
        StatusCase{
            "NoiseAboveFullScale", {"--signal", "tones:1G@-3", "--noise", "3", "--", "true"}, 2},
        // The converter's full scale is -12.042 dBFS: a carrier just above it is refused.
        StatusCase{"SceneAtTheTopLevel", {"--signal", "tones:1G@-12.05", "--", "true"}, 0},
        StatusCase{"SceneThatWouldClip", {"--signal", "tones:1G@-12.04", "--", "true"}, 2},
        StatusCase{"CarriersThatWouldClipTogether",
                   {"--signal", "tones:1G@-18,1.001G@-18", "--", "true"},
                   2},
        StatusCase{"ZeroDwell", {"--scan-dwell", "0", "--", "true"}, 2},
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

TEST(NorvaEmu, ASecondProgramIsRefusedTheReceiverTheFirstHolds) {
  const auto r = run({kEmu, "--", kProbe, "twice"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The second program lists it but cannot claim it (busy, -6); once closed, the third can.
  const size_t held = r.out.find("held 0\n");
  const size_t refused = r.out.find("usb_claim_interface error -6");
  const size_t closed = r.out.find("open -1\nclosed\n");
  ASSERT_NE(held, std::string::npos) << r.out;
  ASSERT_NE(refused, std::string::npos) << r.out;
  ASSERT_NE(closed, std::string::npos) << r.out;
  EXPECT_LT(held, refused);
  EXPECT_NE(r.out.find("open 0\n", closed), std::string::npos) << r.out;
}

class NorvaEmuLiveSettings : public ::testing::TestWithParam<const char*> {};

TEST_P(NorvaEmuLiveSettings, SettersFromAnotherThreadWhileStreaming) {
  // Seconds in the plain build; a classic retune is a run of control transfers, each taken
  // between two sample buffers, which the sanitizer builds slow many times (90 s seen).
  const auto r = run({kEmu, "--classic", "1", "--kestrel", "1", "--", kProbe, "live", GetParam()},
                     std::chrono::seconds(280));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("rounds 20 setter failures 0"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Kinds, NorvaEmuLiveSettings, ::testing::Values("classic", "kestrel"),
                         [](const ::testing::TestParamInfo<const char*>& k) {
                           return std::string(k.param[0] == 'c' ? "Classic" : "Kestrel");
                         });

TEST(NorvaEmu, ABufferDueInHoursEndsAtACancelAndNorvaEmuExits) {
  // At 1 sample/s the first buffer is due hours after the stream starts.
  const auto r = run({kEmu, "--kestrel", "1", "--", kProbe, "slow"}, std::chrono::seconds(60));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("slow read "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" close 0\n"), std::string::npos) << r.out;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A private temporary directory, removed with what is in it.
struct TempDir {
  std::string path;
  TempDir() {
    char name[] = "/tmp/norva-emu-test.XXXXXX";
    path = mkdtemp(name);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

TEST(NorvaEmu, AProgramLeftStreamingLosesTheReceiverInsteadOfBeingAborted) {
  TempDir dir;
  const std::string report = dir.path + "/background";
  // COMMAND returns while a copy it started streams on; norva-emu then ends.
  const auto r = run({kEmu, "--", kProbe, "outlive", report});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("left streaming"), std::string::npos) << r.out;
  // The copy's stream ended as with a receiver pulled out, and it closed and finished.
  const std::string background = read_file(report);
  EXPECT_NE(background.find("read "), std::string::npos) << background;
  EXPECT_NE(background.find("done\n"), std::string::npos) << background << r.err;
  EXPECT_EQ(r.err.find("ioctl socket"), std::string::npos) << r.err;
}

// A line of a running program's standard output.
std::string first_line(tooltest::Process& p) {
  while (p.out().find('\n') == std::string::npos) {
    if (!p.read_out_at_least(p.out().size() + 1)) break;
  }
  return p.out().substr(0, p.out().find('\n'));
}

// Every receiver the help offers held open at once, each record with its own libusb
// context and file, and a host with hundreds of files and sockets (/dev files among them):
// neither runs out of umockdev's table of open device files.
TEST(NorvaEmu, AllReceiversOpenAtOnceStreamInTurn) {
  const auto r =
      run({kEmu, "--classic", "32", "--kestrel", "32", "--fast", "--", kProbe, "many", "32", "32"},
          std::chrono::seconds(120));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("many opened 64 streamed 64\n"), std::string::npos) << r.out << r.err;
}

TEST(NorvaEmu, AHostWithHundredsOfFilesAndSocketsStreams) {
  const auto r = run({kEmu, "--fast", "--", kProbe, "crowd", "500"}, std::chrono::seconds(60));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("crowd opened 500 streamed 11\n"), std::string::npos) << r.out << r.err;
}

// Each kind at its top rate, as fast as the host takes it: every sample arrives, in order (the
// tone's phase runs on unbroken across 100 buffers), through the shared-memory bulk path
// (its buffers are mapped in the host), and through the plain path where that is turned off.
struct TopRateCase {
  const char* kind;
  const char* rate;
  bool plain;
};

class NorvaEmuTopRate : public ::testing::TestWithParam<TopRateCase> {};

TEST_P(NorvaEmuTopRate, StreamArrivesCompleteAndInOrder) {
  const TopRateCase c = GetParam();
  // 1234375 Hz repeats every 5120 samples at 80 MS/s and 3200 at 50 MS/s, neither a divisor
  // of a buffer: a lost, repeated or swapped buffer moves the phase.
  std::vector<std::string> command{"/usr/bin/env"};
  if (c.plain) {
    command.push_back("NORVA_EMU_PLAIN_BULK=1");
  } else {
    command.insert(command.end(), {"-u", "NORVA_EMU_PLAIN_BULK"});
  }
  command.insert(command.end(), {kEmu, std::string("--") + c.kind, "1", "--signal", "tone:1234375",
                                 "--fast", "--", kProbe, "continuity", c.kind, c.rate, "100"});
  const auto r = run(command, std::chrono::seconds(120));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const size_t at = r.out.find("continuity samples ");
  ASSERT_NE(at, std::string::npos) << r.out << r.err;
  unsigned long long samples = 0, breaks = 0;
  int shared = -1;
  ASSERT_EQ(std::sscanf(r.out.c_str() + at, "continuity samples %llu breaks %llu shared %d",
                        &samples, &breaks, &shared),
            3);
  EXPECT_GE(samples, 100u * 65536u);
  EXPECT_EQ(breaks, 0u) << r.out;
  if (c.plain) {
    EXPECT_EQ(shared, 0);
  } else {
    EXPECT_GT(shared, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, NorvaEmuTopRate,
                         ::testing::Values(TopRateCase{"classic", "80e6", false},
                                           TopRateCase{"kestrel", "50e6", false},
                                           TopRateCase{"classic", "80e6", true}),
                         [](const ::testing::TestParamInfo<TopRateCase>& c) {
                           return std::string(c.param.kind) + (c.param.plain ? "Plain" : "Shared");
                         });

// A small transfer after a large one reuses the large one's shared buffer, and a large one
// after it again: each arrives whole, and the path stays in use for the next.
TEST(NorvaEmu, BulkTransfersOfChangingSizesStayOnTheSharedPath) {
  const auto r =
      run({"/usr/bin/env", "-u", "NORVA_EMU_PLAIN_BULK", kEmu, "--fast", "--", kProbe, "sizes"},
          std::chrono::seconds(60));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("sizes read 8 of 8 new-shared 1\n"), std::string::npos) << r.out << r.err;
}

TEST(NorvaEmu, StartingRemovesTheFoldersOfKilledRunsOnly) {
  TempDir dir;
  const std::vector<std::string> emu{"/usr/bin/env", "TMPDIR=" + dir.path, kEmu, "--"};
  auto with = [&](std::vector<std::string> command) {
    std::vector<std::string> argv = emu;
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
  };

  // A run killed with SIGKILL leaves its testbed folder behind.
  std::string killed_root;
  {
    tooltest::Process killed(with({"/bin/sh", "-c", "echo $UMOCKDEV_DIR $$; exec sleep 600"}));
    std::istringstream line(first_line(killed));
    pid_t sleeper = 0;
    line >> killed_root >> sleeper;
    killed.signal(SIGKILL);
    if (sleeper > 0) kill(sleeper, SIGKILL);
    EXPECT_EQ(killed.wait_exit(), 128 + SIGKILL);
  }
  ASSERT_TRUE(std::filesystem::exists(killed_root)) << killed_root;

  // A live run (its COMMAND waits on a FIFO) and a folder usbemu did not make.
  const std::string go = dir.path + "/go";
  ASSERT_EQ(mkfifo(go.c_str(), 0600), 0);
  tooltest::Process live(
      with({"/bin/sh", "-c", "echo $UMOCKDEV_DIR; read line < " + go + "; exec " + kProbe}));
  const std::string live_root = first_line(live);
  const std::string foreign = dir.path + "/umockdev.foreign";
  std::filesystem::create_directories(foreign + "/dev");

  EXPECT_EQ(run(with({"/bin/true"})).status, 0);
  EXPECT_FALSE(std::filesystem::exists(killed_root));
  EXPECT_TRUE(std::filesystem::exists(foreign));
  EXPECT_TRUE(std::filesystem::exists(live_root + "/dev/bus/usb"));

  // The live run still serves its receiver.
  std::ofstream(go) << "go\n";
  EXPECT_EQ(live.wait_exit(), 0);
  EXPECT_NE(live.out().find("open 0\n"), std::string::npos) << live.out() << live.err();
}

TEST(NorvaEmu, PassesATerminationSignalOnToTheCommand) {
  tooltest::Process p({kEmu, "--", "/bin/sh", "-c", "echo ready; exec sleep 60"});
  ASSERT_TRUE(p.read_out_at_least(6));
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 128 + SIGTERM);
}

}  // namespace
