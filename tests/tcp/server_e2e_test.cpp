// norva-tcp end to end: netrelay as the host's client (greeting, commands at the receiver
// while it streams, the tone at its offset after resampling), clients that go, come twice,
// come back at once, half-close or read slowly, a receiver it cannot serve, and a receiver
// unplugged while serving or while idle.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "netrelay_process.h"
#include "served_receiver.h"

namespace tcp_test {
namespace {

using netrelay_test::NetrelayProcess;

// Under the sanitizers the emulated receiver is many times slower, most of all when a classic
// stream of 1 MiB transfers is stopped: its cancellation races transfers that complete and are
// sent again, each copied through umockdev, and took 25 to 30 s here (well under a second in
// the plain build). Waits for a stream to end, and for settings to land, allow for that.
constexpr bool kSanitized = NORVA_TCP_TESTS_SANITIZED;
constexpr auto kTeardown =
    kSanitized ? std::chrono::milliseconds(90s) : std::chrono::milliseconds(10s);
constexpr auto kSettle =
    kSanitized ? std::chrono::milliseconds(90s) : std::chrono::milliseconds(30s);
constexpr int kReconnectRounds = kSanitized ? 2 : 10;

std::string open_line(const std::string& address) {
  return R"({"t":"open","address":")" + address + "\"}";
}

const std::string kGreeting = std::string("RTL0\0\0\0\x05\0\0\0\x1d", 12);

// Bytes of the I/Q stream relayed by netrelay, at least `n` of them.
std::string relayed_bytes(NetrelayProcess& relay, std::size_t n) {
  std::string out;
  while (out.size() < n) {
    auto f = relay.next_frame();
    if (!f) break;
    if (f->kind == 'I') out += f->payload;
  }
  return out;
}

class NorvaTcpWithNetrelay : public testing::TestWithParam<Kind> {};

std::string kind_name(const testing::TestParamInfo<Kind>& info) {
  return info.param == Kind::Classic ? "Classic" : "Kestrel";
}

TEST_P(NorvaTcpWithNetrelay, InfoCommandsAtTheReceiverAndToneAtItsOffset) {
  ServedReceiver served({GetParam(), 300000, {"-f", "433920000"}});
  NetrelayProcess relay;
  relay.line(open_line(served.address()));
  auto info = relay.next_json();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->payload, netrelay_test::info_r820t("R820T", served.address()));

  // The stream runs from the start; the emulated antenna's tone is 300 kHz above the
  // frequency tuned when it started and stays at that radio frequency.
  relay.line(R"({"t":"start"})");
  ASSERT_GE(relayed_bytes(relay, 65536).size(), 65536u);

  // Rate, gain (index 20: 37.2 dB = LNA level 3 + VGA level 2) and a retune by +100 kHz,
  // applied while the stream runs.
  relay.line(R"({"t":"rate","hz":1024000})");
  relay.line(R"({"t":"gain","index":20})");
  relay.line(R"({"t":"tune","hz":434020000})");
  usbemu::Device& device = served.device();
  ASSERT_TRUE(device.wait_until(
      [&] {
        return served.sample_rate_hz() == 8e6 && std::abs(served.tuned_hz() - 434020000) < 1000 &&
               served.lna() == 3 && served.vga() == 2;
      },
      kSettle))
      << "rate " << served.sample_rate_hz() << " tuned " << served.tuned_hz() << " LNA "
      << served.lna() << " VGA " << served.vga() << "\n"
      << (served.server().wait_err_contains("frequency 434020000", 10s), served.server().err());
  if (GetParam() == Kind::Classic) {
    // The request log: the gain went out as MAX2830 register 11 writes, the last one 0x0062.
    std::vector<std::uint16_t> register11;
    for (const usbemu::ControlRecord& r : device.vendor_log())
      if (r.setup.request == usbemu::classic_req::kMax2830 && r.data.size() == 3 && r.data[0] == 11)
        register11.push_back(static_cast<std::uint16_t>(r.data[1] | r.data[2] << 8));
    ASSERT_FALSE(register11.empty());
    EXPECT_EQ(register11.back(), 0x0062);
  }

  // Retuned 100 kHz up, the tone now shows 200 kHz above the middle; at the asked
  // 1.024 MS/s it must show exactly there: any other output rate would put it elsewhere.
  // Samples from before the commands may still wait in the buffers on the way (seconds at
  // most): a quarter second after another until the tone shows, then it stays.
  const std::size_t quarter_second = 512000;
  double share = 0;
  for (int chunks = 0; chunks < 40 && share < 0.8; ++chunks)
    share = tone_share(from_u8(relayed_bytes(relay, quarter_second)), 200000, 1024000);
  EXPECT_GT(share, 0.8) << "tuned " << served.tuned_hz();
  auto x = from_u8(relayed_bytes(relay, quarter_second));
  ASSERT_GE(x.size(), 256000u);
  EXPECT_GT(tone_share(x, 200000, 1024000), 0.8);
  EXPECT_LT(tone_share(x, 300000, 1024000), 0.01);
  // All of it in the one stream the client's arrival started.
  EXPECT_EQ(served.stream_starts(), 1u);
  relay.close_stdout();  // the host stops reading: netrelay ends with status 0
  relay.close_stdin();
  EXPECT_EQ(relay.wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Receivers, NorvaTcpWithNetrelay,
                         testing::Values(Kind::Classic, Kind::Kestrel), kind_name);

TEST(NorvaTcpClients, ClientCuttingACommandGoesAndTheNextOneIsServed) {
  ServedReceiver served;
  {
    RawClient first(served.port());
    EXPECT_EQ(first.read(12), kGreeting);
    EXPECT_EQ(first.read(65536).size(), 65536u);
    first.send(packet(0x01, 433920000).substr(0, 3));  // cut inside a packet
  }
  ASSERT_TRUE(served.server().wait_err_contains("ended inside a packet"));
  ASSERT_TRUE(
      served.server().wait_err_contains("client gone, waiting for the next one", kTeardown));
  EXPECT_TRUE(served.device().wait_until([&] { return !served.streaming(); }, kTeardown));
  // Streaming stops with the client; the cut packet was not applied.
  EXPECT_GT(std::abs(served.tuned_hz() - 433920000), 1e6);

  RawClient second(served.port());
  EXPECT_EQ(second.read(12, kTeardown), kGreeting);
  EXPECT_EQ(second.read(65536).size(), 65536u);
  EXPECT_TRUE(served.streaming());
  EXPECT_EQ(served.stream_starts(), 2u);
}

TEST(NorvaTcpClients, ClientOverTheLimitIsRefusedWhileOneIsServed) {
  ServedReceiver served({Kind::Classic, 300000, {"--clients", "1"}});
  RawClient first(served.port());
  EXPECT_EQ(first.read(12), kGreeting);
  RawClient second(served.port());
  EXPECT_TRUE(second.closed_by_server());
  EXPECT_TRUE(served.server().wait_err_contains("one client at a time"));
  EXPECT_EQ(first.read(1 << 20).size(), 1u << 20);  // the first one is still served
}

TEST(NorvaTcpClients, SlowClientLosesWholeBuffersNotMemory) {
  ServedReceiver served({Kind::Classic, 300000, {"-s", "3200000"}});
  RawClient slow(served.port(), 4096);
  EXPECT_EQ(slow.read(12), kGreeting);
  ASSERT_TRUE(served.server().wait_err_contains("the client reads too slowly", 30s));
  const long before = resident_kib(served.server().pid());
  // One more second of samples (8 MS/s in transfers of 65536 samples) while the client
  // still stalls: 6.4 MB more output that has nowhere to go, three times the pool.
  const std::uint64_t done = served.device().bulk_counts().completed;
  ASSERT_TRUE(served.device().wait_until(
      [&] { return served.device().bulk_counts().completed >= done + 122; }, 40s));
  const long after = resident_kib(served.server().pid());
  EXPECT_LT(after - before, 4096) << before << " KiB then " << after << " KiB";
  // Reading again gets whole 8-bit samples of the stream.
  EXPECT_EQ(slow.read(1 << 20).size(), 1u << 20);
  slow.close();
  EXPECT_TRUE(served.server().wait_err_contains("were dropped for this client"));
}

TEST(NorvaTcpClients, ClientComingBackAtOnceIsServed) {
  ServedReceiver served;
  for (int round = 0; round < kReconnectRounds; ++round) {
    RawClient client(served.port());
    ASSERT_EQ(client.read(12, kTeardown), kGreeting)
        << "round " << round << "\n"
        << (served.server().wait_err_contains("refused", 2s), served.server().err());
    ASSERT_EQ(client.read(65536).size(), 65536u) << "round " << round;
    // Closed here; the next one connects right after.
  }
  EXPECT_FALSE(served.server().wait_err_contains("one client at a time", 0ms))
      << served.server().err();
}

TEST(NorvaTcpClients, ClientThatHalfClosesIsStillServed) {
  ServedReceiver served;
  RawClient client(served.port());
  EXPECT_EQ(client.read(12), kGreeting);
  client.send(packet(0x03, 1) + packet(0x04, 330));  // manual gain, 33 dB: LNA 3, VGA 0
  client.shutdown_sending();
  EXPECT_EQ(client.read(4u << 20, kSettle).size(), 4u << 20);
  EXPECT_TRUE(served.device().wait_until([&] { return served.lna() == 3 && served.vga() == 0; }));
  EXPECT_FALSE(served.server().wait_err_contains("client gone", 0ms)) << served.server().err();
  client.close();
  EXPECT_TRUE(served.server().wait_err_contains("client gone, waiting for the next one"));
}

TEST(NorvaTcpClients, ClientIsRefusedWithAMessageWhenNoReceiverRateCanServeIt) {
  // A kestrel firmware the library knows no rate table for: no rate to resample from.
  ServedReceiver served({Kind::Kestrel, 300000, {}}, "9.0.0");
  for (int round = 0; round < 2; ++round) {
    RawClient client(served.port());
    EXPECT_EQ(client.read(12), "");  // closed without a greeting
  }
  EXPECT_TRUE(served.server().wait_err_contains(
      "the kestrel receiver offers no sample rate to make 2048000 S/s from"))
      << served.server().err();
  EXPECT_FALSE(served.streaming());
  EXPECT_EQ(served.stream_starts(), 0u);
  // Still there for a client it can serve (none will come): ends on SIGTERM with status 0.
  served.server().signal(SIGTERM);
  EXPECT_EQ(served.server().wait_exit(), 0);
}

class NorvaTcpReceiverLost : public testing::TestWithParam<Kind> {};

TEST_P(NorvaTcpReceiverLost, UnpluggedReceiverClosesTheClientAndEndsWithStatus1) {
  ServedReceiver served({GetParam(), 300000, {}});
  NetrelayProcess relay;
  relay.line(open_line(served.address()));
  ASSERT_TRUE(relay.next_json());
  relay.line(R"({"t":"start"})");
  ASSERT_GE(relayed_bytes(relay, 65536).size(), 65536u);
  served.device().unplug();
  auto lost = relay.next_json(20s);
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->payload, netrelay_test::kLostRecord);
  EXPECT_EQ(relay.wait_exit(), 2);
  EXPECT_EQ(served.server().wait_exit(20s), 1);
  const std::string& err = served.server().err();
  EXPECT_NE(err.find(std::string("the ") + served.kind_name() + " receiver was lost (-"),
            std::string::npos)
      << err;
  // The stream's code is libusb's, named by libusb (not the library's text for its own
  // code of the same number).
  EXPECT_NE(err.find(" LIBUSB_ERROR_"), std::string::npos) << err;
  EXPECT_EQ(err.find("Could not read in async mode"), std::string::npos) << err;
  EXPECT_EQ(err.find("Unknown error"), std::string::npos) << err;
}

TEST_P(NorvaTcpReceiverLost, ReceiverUnpluggedWhileIdleIsReportedAtTheNextClient) {
  ServedReceiver served({GetParam(), 300000, {}});
  {
    RawClient first(served.port());
    EXPECT_EQ(first.read(12), kGreeting);
  }
  ASSERT_TRUE(served.server().wait_err_contains("client gone, waiting for the next one"));
  served.device().unplug();
  RawClient next(served.port());
  EXPECT_TRUE(next.closed_by_server(20s));
  EXPECT_EQ(served.server().wait_exit(20s), 1);
  const std::string& err = served.server().err();
  EXPECT_NE(err.find(std::string("the ") + served.kind_name() + " receiver was lost (-"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find(" LIBUSB_ERROR_"), std::string::npos) << err;
  EXPECT_EQ(err.find("Unknown error)"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(Receivers, NorvaTcpReceiverLost,
                         testing::Values(Kind::Classic, Kind::Kestrel), kind_name);

TEST(NorvaTcpStop, SigtermWithAClientEndsWithStatus0) {
  ServedReceiver served;
  RawClient client(served.port());
  EXPECT_EQ(client.read(12), kGreeting);
  served.server().signal(SIGTERM);
  EXPECT_TRUE(client.closed_by_server());
  EXPECT_EQ(served.server().wait_exit(), 0);
  EXPECT_TRUE(served.device().wait_until([&] { return served.device().open_handles() == 0; }));
  EXPECT_FALSE(served.streaming());
}

}  // namespace
}  // namespace tcp_test
