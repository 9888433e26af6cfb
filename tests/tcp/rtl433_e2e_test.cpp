// A third-party client: Debian's rtl_433 reading from norva-tcp, which runs under norva-emu
// exactly as a user starts it.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "tool_process.h"

namespace {

using namespace std::chrono_literals;

const char kListening[] = " to rtl_tcp clients\n";

TEST(NorvaTcpWithRtl433, ConnectsSetsRateAndFrequencyAndRunsOnTheStream) {
  tooltest::Process emu(
      {NORVA_EMU_PATH, "--signal", "tone:50000", "--", NORVA_TCP_PATH, "-p", "0"});
  ASSERT_TRUE(emu.wait_err_contains(kListening)) << emu.err();
  const std::string& err = emu.err();
  std::size_t end = err.find(kListening);
  std::string port = err.substr(err.rfind(' ', end - 1) + 1, end - err.rfind(' ', end - 1) - 1);

  const auto r = tooltest::run({RTL_433_PATH, "-d", "rtl_tcp:127.0.0.1:" + port, "-s", "250000",
                                "-f", "433920000", "-T", "2"},
                               30s);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string said = r.out + r.err;
  EXPECT_NE(said.find("rtl_tcp connected to 127.0.0.1:" + port + " (Tuner: R820T)"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("Time expired"), std::string::npos) << said;  // ran to its time limit

  ASSERT_TRUE(emu.wait_err_contains("client gone, waiting for the next one")) << emu.err();
  EXPECT_NE(emu.err().find("sample rate 250000 S/s"), std::string::npos) << emu.err();
  EXPECT_NE(emu.err().find("frequency 433920000 Hz"), std::string::npos) << emu.err();
  emu.signal(SIGTERM);
  EXPECT_EQ(emu.wait_exit(), 0) << emu.err();
}

}  // namespace
