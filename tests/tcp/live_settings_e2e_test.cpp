// norva-tcp applies a client's settings while the receiver streams: a client that retunes
// ten or thirty times a second loses no samples, a burst of commands is applied at the latest
// value of each setting, a flood of commands costs no memory and does not delay SIGTERM, and
// a rate without a small ratio to the receiver's starts without a pause in the stream.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "served_receiver.h"

namespace tcp_test {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kGreeting = std::string("RTL0\0\0\0\x05\0\0\0\x1d", 12);
// The server's transfers: 262144 receiver samples each.
constexpr double kTransferSamples = 262144;
constexpr double kReceiverRate = 8e6;

std::string kind_name(const testing::TestParamInfo<Kind>& info) {
  return info.param == Kind::Classic ? "Classic" : "Kestrel";
}

struct StormCase {
  Kind kind;
  int retunes_per_second;
};

class RetuneStorm : public testing::TestWithParam<StormCase> {};

// Retunes at a steady pace for 10 s while reading everything; the samples received against
// rate x time, or against what the emulated receiver delivered meanwhile where the machine
// is too busy for the emulation to keep its pace.
TEST_P(RetuneStorm, ClientReceivesAtLeast99PercentOfTheStream) {
  // A share of the stream's rate is a figure of the plain build: under the sanitizers the
  // emulated classic stream and its retunes run several times slower than real time.
  if (NORVA_TCP_TESTS_SANITIZED) GTEST_SKIP() << "measured in the plain build";
  const auto [kind, per_second] = GetParam();
  constexpr std::uint32_t kRate = 2400000;
  ServedReceiver served({kind, 300000, {"-s", std::to_string(kRate)}});
  RawClient client(served.port());
  ASSERT_EQ(client.read(12), kGreeting);
  ASSERT_EQ(client.read(1u << 20, 30s).size(), 1u << 20);  // the stream runs

  std::atomic<bool> storming{true};
  std::atomic<int> sent{0};
  std::uint32_t last_hz = 0;
  std::thread storm([&] {
    // The client's pace (not a synchronisation): one retune every 1/per_second s,
    // alternating 100 kHz steps.
    const auto period = std::chrono::microseconds(1000000 / per_second);
    auto next = Clock::now();
    for (int k = 0; storming; ++k) {
      const std::uint32_t hz = 433000000 + static_cast<std::uint32_t>(k % 7) * 100000;
      client.send_some(packet(0x01, hz));
      last_hz = hz;
      ++sent;
      next += period;
      std::this_thread::sleep_until(next);
    }
  });
  const double completed_before = static_cast<double>(served.device().bulk_counts().completed);
  const auto t0 = Clock::now();
  const std::uint64_t bytes = read_for(client, 10s);
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  const double delivered =
      static_cast<double>(served.device().bulk_counts().completed) - completed_before;
  storming = false;
  storm.join();

  const double received = static_cast<double>(bytes) / 2;
  const double by_time = kRate * seconds;
  const double by_receiver = delivered * kTransferSamples * kRate / kReceiverRate;
  const double share = received / std::min(by_time, by_receiver);
  std::printf(
      "%s, %d retunes/s: %.0f samples in %.2f s = %.4f of rate x time, %.4f of the "
      "receiver's delivery\n",
      served.kind_name(), per_second, received, seconds, received / by_time,
      received / by_receiver);
  EXPECT_GE(share, 0.99) << sent << " retunes";
  EXPECT_GE(sent, per_second * 9);
  // Every retune reached the receiver, in the one stream.
  EXPECT_TRUE(served.device().wait_until(
      [&] { return std::abs(served.tuned_hz() - last_hz) < 1000; }, 30s));
  EXPECT_EQ(served.stream_starts(), 1u);
  drain_err(served.server());
  EXPECT_EQ(served.server().err().find("reads too slowly"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Receivers, RetuneStorm,
                         testing::Values(StormCase{Kind::Classic, 10}, StormCase{Kind::Classic, 30},
                                         StormCase{Kind::Kestrel, 10},
                                         StormCase{Kind::Kestrel, 30}),
                         [](const testing::TestParamInfo<StormCase>& i) {
                           return std::string(i.param.kind == Kind::Classic ? "Classic"
                                                                            : "Kestrel") +
                                  "_" + std::to_string(i.param.retunes_per_second) + "PerSecond";
                         });

class LiveSettings : public testing::TestWithParam<Kind> {};

// 2000 retunes and 2000 gains in one burst: the receiver ends at the last of each, reached
// through a handful of settings, not 4000.
TEST_P(LiveSettings, BurstOfCommandsIsAppliedAtTheLatestValues) {
  // A classic retune is a run of control transfers; the library's sample callback only hands
  // each buffer on, so they complete at once even while the sanitizers slow the DSP.
  const auto apply_limit = NORVA_TCP_TESTS_SANITIZED ? 90s : 30s;
  ServedReceiver served({GetParam(), 300000, {}});
  RawClient client(served.port());
  ASSERT_EQ(client.read(12), kGreeting);
  ASSERT_EQ(client.read(1u << 20, 30s).size(), 1u << 20);
  ASSERT_TRUE(served.server().wait_err_contains("frequency 100000000 Hz"));
  const std::size_t tunes_before = occurrences(served.server().err(), "norva-tcp: frequency ");

  std::string burst = packet(0x03, 1);  // manual gain
  for (std::uint32_t k = 0; k < 2000; ++k) {
    burst += packet(0x01, 400000000 + k * 1000);
    burst += packet(0x04, k % 2 ? 170 : 330);
  }
  burst += packet(0x04, 229);  // the last gain: 22.9 dB = LNA 2, VGA 3
  client.send(burst);
  const double last_hz = 400000000 + 1999 * 1000;
  ASSERT_TRUE(served.device().wait_until(
      [&] {
        return std::abs(served.tuned_hz() - last_hz) < 1000 && served.lna() == 2 &&
               served.vga() == 3;
      },
      apply_limit))
      << "tuned " << served.tuned_hz() << " LNA " << served.lna() << " VGA " << served.vga();
  EXPECT_EQ(client.read(1u << 20, 30s).size(), 1u << 20);  // still streaming
  ASSERT_TRUE(served.server().wait_err_contains("frequency 401999000 Hz"));
  const std::size_t tunes =
      occurrences(served.server().err(), "norva-tcp: frequency ") - tunes_before;
  EXPECT_LE(tunes, 20u) << served.server().err();
  EXPECT_EQ(served.server().err().find("frequency 400500000 Hz"), std::string::npos);
  EXPECT_EQ(served.stream_starts(), 1u);
}

// Rates with no small ratio to 8 MS/s: the new filter is ready at once, the stream goes on
// without a pause, at the new rate.
TEST_P(LiveSettings, OddRatesStartWithoutAPause) {
  ServedReceiver served({GetParam(), 300000, {}});
  RawClient client(served.port());
  ASSERT_EQ(client.read(12), kGreeting);
  ASSERT_EQ(client.read(1u << 20, 30s).size(), 1u << 20);
  for (std::uint32_t rate : {225001u, 300001u, 1310720u, 3199999u, 262144u}) {
    client.send(packet(0x02, rate));
    std::chrono::milliseconds gap{};
    const std::uint64_t bytes = read_for(client, 2s, &gap);
    EXPECT_TRUE(
        served.server().wait_err_contains("sample rate " + std::to_string(rate) + " S/s", 5s));
    EXPECT_LT(gap, 1s) << rate;
    EXPECT_GT(bytes, 0u) << rate;
  }
  EXPECT_EQ(served.stream_starts(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Receivers, LiveSettings, testing::Values(Kind::Classic, Kind::Kestrel),
                         kind_name);

// 100 MB of commands as fast as the server takes them, while the client reads the stream:
// the server's memory stays flat, the stream goes on, and SIGTERM ends it within a second
// with the flood still running.
TEST(CommandFlood, CostsNoMemoryAndSigtermStillEndsTheServerWithinASecond) {
  // Memory and the one-second stop are figures of the plain build (the sanitizers' allocator
  // and slowed emulation change both).
  if (NORVA_TCP_TESTS_SANITIZED) GTEST_SKIP() << "measured in the plain build";
  ServedReceiver served;
  RawClient client(served.port());
  ASSERT_EQ(client.read(12), kGreeting);
  ASSERT_EQ(client.read(1u << 20, 30s).size(), 1u << 20);
  drain_err(served.server());
  const long before = resident_kib(served.server().pid());

  std::string chunk;
  for (std::uint32_t k = 0; k < 13107; ++k) chunk += packet(0x01, 100000000 + (k % 2) * 1000000);
  std::atomic<bool> flooding{true};
  std::atomic<std::uint64_t> flooded{0};
  std::thread flood([&] {
    std::size_t at = 0;
    while (flooding) {
      pollfd p{client.fd(), POLLOUT, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      if (p.revents & (POLLERR | POLLHUP)) break;
      const std::size_t n = client.send_some(chunk.substr(at));
      at = (at + n) % chunk.size();
      flooded += n;
    }
  });
  const std::uint64_t kFloodBytes = 100u << 20;
  std::uint64_t streamed = 0;
  long largest = before;
  const auto limit = Clock::now() + 120s;
  while (flooded < kFloodBytes && Clock::now() < limit) {
    streamed += read_for(client, 100ms);
    drain_err(served.server());
    largest = std::max(largest, resident_kib(served.server().pid()));
  }
  EXPECT_GE(flooded, kFloodBytes);
  EXPECT_GT(streamed, 1u << 20);  // the stream went on
  EXPECT_LT(largest - before, 4096) << before << " KiB, then up to " << largest << " KiB";

  const auto signalled = Clock::now();
  served.server().signal(SIGTERM);
  const int status = served.server().wait_exit(10s);
  const auto took = Clock::now() - signalled;
  flooding = false;
  flood.join();
  EXPECT_EQ(status, 0);
  EXPECT_LT(took, 1s) << std::chrono::duration<double>(took).count() << " s";
}

}  // namespace
}  // namespace tcp_test
