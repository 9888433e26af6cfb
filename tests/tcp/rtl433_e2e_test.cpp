// A third-party client: Debian's rtl_433 reading from norva-tcp, which runs under norva-emu
// exactly as a user starts it.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "netrelay_process.h"
#include "tool_process.h"

namespace {

using namespace std::chrono_literals;

const char kListening[] = " to rtl_tcp clients\n";

// norva-tcp on a free port under norva-emu with the antenna signal `signal`.
class NorvaTcpWithRtl433 : public testing::Test {
 protected:
  void serve(const std::string& signal) {
    emu_ = std::make_unique<tooltest::Process>(std::vector<std::string>{
        NORVA_EMU_PATH, "--signal", signal, "--", NORVA_TCP_PATH, "-p", "0", "-f", "433920000"});
    ASSERT_TRUE(emu_->wait_err_contains(kListening)) << emu_->err();
    const std::string& err = emu_->err();
    const std::size_t end = err.find(kListening);
    const std::size_t space = err.rfind(' ', end - 1);
    port_ = err.substr(space + 1, end - space - 1);
  }

  // rtl_433 on norva-tcp at 250 kS/s and 433.92 MHz, with `options` added.
  tooltest::RunResult rtl_433(const std::vector<std::string>& options) {
    std::vector<std::string> argv{
        RTL_433_PATH, "-d", "rtl_tcp:127.0.0.1:" + port_, "-s", "250000", "-f", "433920000"};
    argv.insert(argv.end(), options.begin(), options.end());
    return tooltest::run(argv, 30s);
  }

  // After the client has gone: the settings norva-tcp applied, and a clean stop.
  void expect_served_and_stop() {
    ASSERT_TRUE(emu_->wait_err_contains("client gone, waiting for the next one")) << emu_->err();
    EXPECT_NE(emu_->err().find("sample rate 250000 S/s"), std::string::npos) << emu_->err();
    EXPECT_NE(emu_->err().find("frequency 433920000 Hz"), std::string::npos) << emu_->err();
    emu_->signal(SIGTERM);
    EXPECT_EQ(emu_->wait_exit(), 0) << emu_->err();
  }

  std::unique_ptr<tooltest::Process> emu_;
  std::string port_;
};

TEST_F(NorvaTcpWithRtl433, ConnectsSetsRateAndFrequencyAndRunsOnTheStream) {
  ASSERT_NO_FATAL_FAILURE(serve("tone:50000"));
  const auto r = rtl_433({"-T", "2"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string said = r.out + r.err;
  EXPECT_NE(said.find("rtl_tcp connected to 127.0.0.1:" + port_ + " (Tuner: R820T)"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("Time expired"), std::string::npos) << said;  // ran to its time limit
  expect_served_and_stop();
}

// One package of rtl_433's pulse analyser (-A): its pulse count and the bins (count, width
// in µs) of its pulse width and gap width distributions.
struct AnalysedPackage {
  int total = -1;
  std::vector<std::pair<int, int>> pulses, gaps;
};

// The bins listed under `heading`, lines like " [ 0] count:   10,  width:  496 us [496;496]".
std::vector<std::pair<int, int>> bins_after(const std::string& text, const std::string& heading) {
  std::vector<std::pair<int, int>> bins;
  std::size_t at = text.find(heading);
  if (at == std::string::npos) return bins;
  std::istringstream lines(text.substr(at + heading.size()));
  std::string line;
  std::getline(lines, line);  // the rest of the heading line
  while (std::getline(lines, line) && line.rfind(" [", 0) == 0) {
    const std::size_t count = line.find("count:");
    const std::size_t width = line.find("width:");
    if (count == std::string::npos || width == std::string::npos) break;
    bins.emplace_back(std::atoi(line.c_str() + count + 6), std::atoi(line.c_str() + width + 6));
  }
  return bins;
}

std::vector<AnalysedPackage> analysed_packages(const std::string& said) {
  const std::string start = "Detected OOK package";
  std::vector<AnalysedPackage> packages;
  for (std::size_t at = said.find(start); at != std::string::npos;) {
    const std::size_t next = said.find(start, at + start.size());
    const std::string text = said.substr(at, next - at);
    AnalysedPackage p;
    const std::size_t total = text.find("Total count:");
    if (total != std::string::npos) p.total = std::atoi(text.c_str() + total + 12);
    p.pulses = bins_after(text, "Pulse width distribution:");
    p.gaps = bins_after(text, "Gap width distribution:");
    packages.push_back(std::move(p));
    at = next;
  }
  return packages;
}

// norva-emu's keyed carrier: bursts of 10 pulses, 500 µs on and 1000 µs off, every 100 ms.
// rtl_433's analyser sees each burst as one package of 10 pulses of one width and 9 gaps of
// another; widths within 5 samples at 250 kS/s (the server's anti-alias filter softens the
// edges). The stream runs from the greeting on and rtl_433's settings are applied while it
// runs, so the first packages may be cut short; of the ten bursts in the 1 s run, at least five
// arrive whole. (The server starts at rtl_433's frequency: the emulated antenna's signal stays
// at the radio frequency tuned when the stream started.)
TEST_F(NorvaTcpWithRtl433, PulseAnalyserSeesTheKeyedBursts) {
  ASSERT_NO_FATAL_FAILURE(serve("ook:50000"));
  const auto r = rtl_433({"-A", "-n", "250000"});  // 1 s of samples
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string said = r.out + r.err;

  constexpr int kToleranceUs = 20;
  int whole = 0;
  for (const AnalysedPackage& p : analysed_packages(said)) {
    if (p.total != 10) continue;
    ASSERT_EQ(p.pulses.size(), 1u) << said;
    ASSERT_EQ(p.gaps.size(), 1u) << said;
    EXPECT_EQ(p.pulses[0].first, 10) << said;
    EXPECT_NEAR(p.pulses[0].second, 500, kToleranceUs) << said;
    EXPECT_EQ(p.gaps[0].first, 9) << said;
    EXPECT_NEAR(p.gaps[0].second, 1000, kToleranceUs) << said;
    ++whole;
  }
  EXPECT_GE(whole, 5) << said;
  expect_served_and_stop();
}

// Two real clients on one receiver at once: netrelay arrives first and steers it to 433.92 MHz,
// then moves its own stream to 434.5 MHz; rtl_433 takes a channel at 433.92 MHz (its settings
// place only its channel) and its pulse analyser still sees the keyed bursts whole, while
// netrelay's stream flows on.
TEST_F(NorvaTcpWithRtl433, SharesTheReceiverWithNetrelayOnAnotherChannel) {
  ASSERT_NO_FATAL_FAILURE(serve("ook:50000"));
  netrelay_test::NetrelayProcess relay;
  relay.line(R"({"t":"open","address":"127.0.0.1:)" + port_ + "\"}");
  ASSERT_TRUE(relay.next_json());
  relay.line(R"({"t":"start"})");
  relay.line(R"({"t":"rate","hz":1024000})");
  relay.line(R"({"t":"tune","hz":434500000})");
  ASSERT_TRUE(emu_->wait_err_contains("frequency 434500000 Hz")) << emu_->err();
  // The receiver now sits at 434.5 MHz and the keyed carrier at 433.97 MHz, inside its band.
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> relayed{0};
  std::thread reader([&] {
    while (!done) {
      auto f = relay.next_frame(2s);
      if (!f) break;
      if (f->kind == 'I') relayed += f->payload.size();
    }
  });
  const auto r = rtl_433({"-A", "-n", "250000"});
  const std::uint64_t during = relayed;
  done = true;
  reader.join();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  int whole = 0;
  for (const AnalysedPackage& p : analysed_packages(r.out + r.err))
    whole += p.total == 10 && p.pulses.size() == 1 && p.gaps.size() == 1;
  EXPECT_GE(whole, 5) << r.out << r.err << emu_->err();
  EXPECT_GT(during, 2000000u);  // netrelay's 1.024 MS/s flowed meanwhile
  ASSERT_TRUE(emu_->wait_err_contains("channel at 433920000 Hz")) << emu_->err();
  EXPECT_EQ(emu_->err().find("frequency 433920000 Hz\nnorva-tcp: sample rate 250000"),
            std::string::npos);
  relay.close_stdout();
  relay.close_stdin();
  EXPECT_EQ(relay.wait_exit(), 0);
  emu_->signal(SIGTERM);
  EXPECT_EQ(emu_->wait_exit(), 0) << emu_->err();
}

}  // namespace
