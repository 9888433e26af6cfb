// norva-tcp serving several clients from one receiver: a scene of tones fixed in radio
// frequency, each client finding its own at its offset and the others far down; the steering
// rule (first client steers, hand-over to the longest-connected, --center); silence for a
// channel outside the band; and isolation: no client's retunes, floods, cut packets or
// comings and goings make a gap in another's stream (checked from its tone's phase).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <string>
#include <thread>

#include "served_receiver.h"

namespace tcp_test {
namespace {

constexpr bool kSanitized = NORVA_TCP_TESTS_SANITIZED;
constexpr auto kSettle =
    kSanitized ? std::chrono::milliseconds(90s) : std::chrono::milliseconds(30s);

const std::string kGreeting = std::string("RTL0\0\0\0\x05\0\0\0\x1d", 12);

// Three carriers inside one 8 MS/s band around 433.92 MHz, each in its own client's channel.
// Where the others fold into a channel lies well away from the own tone's harmonics, which
// the 8-bit conversion of a tone of a few counts puts some 35 dB below it.
constexpr double kToneA = 434396500, kToneB = 432149000, kToneC = 435454000;
const std::string kScene = "tones:434.3965M@-22,432.149M@-22,435.454M@-22";

struct Tuned {
  std::uint32_t hz, rate;
};
constexpr Tuned kA{433920000, 2400000}, kB{432500000, 1024000}, kC{435500000, 250000};

// How far below its own tone a client's 8-bit stream resolves another: the conversion of a
// tone of ten counts to 8 bits spreads its own distortion products some 43 to 50 dB below it
// over the whole stream band, so a carrier the channel filter puts 60 dB and more down reads
// as "at least this far down" here (the filter's own depth is measured on the float samples
// by the DSP tests and the benchmark).
constexpr double kResolvedDb = 40;

// Where a carrier at `rf` shows in a stream at `rate` centred on `center`: its offset folded
// into the stream's band.
double folded(double rf, double center, double rate) {
  double f = std::fmod(rf - center, rate);
  if (f >= rate / 2) f -= rate;
  if (f < -rate / 2) f += rate;
  return f;
}

// Level of a tone at `hz` in dB (of full scale), Blackman-Harris windowed blocks of 4096
// samples, so that a strong tone elsewhere leaks nothing into the bin.
double level_db(const std::vector<std::complex<double>>& x, double hz, double rate) {
  const std::size_t block = 4096;
  std::vector<double> w(block);
  double wsum = 0;
  for (std::size_t k = 0; k < block; ++k) {
    const double a = 2 * std::numbers::pi * static_cast<double>(k) / (block - 1);
    w[k] = 0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) - 0.01168 * std::cos(3 * a);
    wsum += w[k];
  }
  double power = 0;
  std::size_t blocks = 0;
  for (std::size_t at = 0; at + block <= x.size(); at += block, ++blocks) {
    std::complex<double> acc = 0;
    for (std::size_t k = 0; k < block; ++k)
      acc += w[k] * x[at + k] *
             std::polar(1.0, -2 * std::numbers::pi * hz * static_cast<double>(k) / rate);
    power += std::norm(acc / wsum);
  }
  return 10 * std::log10(power / static_cast<double>(std::max<std::size_t>(blocks, 1)) + 1e-30);
}

// The largest jump of the tone's phase between windows of 512 samples, radians, after the
// steady advance is taken out: a lost or inserted piece of stream shows as a jump.
double largest_phase_jump(const std::vector<std::complex<double>>& x, double hz, double rate,
                          double* at_seconds = nullptr) {
  const std::size_t window = 512;
  std::vector<std::complex<double>> z;
  for (std::size_t at = 0; at + window <= x.size(); at += window) {
    std::complex<double> acc = 0;
    for (std::size_t k = 0; k < window; ++k)
      acc += x[at + k] *
             std::polar(1.0, -2 * std::numbers::pi * hz * static_cast<double>(at + k) / rate);
    z.push_back(acc);
  }
  std::vector<double> steps;
  for (std::size_t k = 1; k < z.size(); ++k) steps.push_back(std::arg(z[k] * std::conj(z[k - 1])));
  if (steps.empty()) return 10;
  std::vector<double> sorted = steps;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  const double typical = sorted[sorted.size() / 2];
  double largest = 0;
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const double jump = std::abs(std::remainder(steps[k] - typical, 2 * std::numbers::pi));
    if (jump > largest && at_seconds) *at_seconds = static_cast<double>((k + 1) * window) / rate;
    largest = std::max(largest, jump);
  }
  return largest;
}

// A client on its own channel: greeted, then at its rate and frequency.
struct ChannelClient {
  ChannelClient(std::uint16_t port, Tuned t) : raw(port), tuned(t) {
    EXPECT_EQ(raw.read(12), kGreeting);
    raw.send(packet(0x02, t.rate) + packet(0x01, t.hz));
  }
  // Samples of the stream, `seconds` of them.
  std::vector<std::complex<double>> samples(double seconds) {
    return from_u8(raw.read(2 * static_cast<std::size_t>(seconds * tuned.rate), kSettle));
  }
  // Reads until the carrier at `rf` has most of the stream's power (what came before the
  // settings may still wait on the way), false if it never does.
  bool settle_on(double rf) {
    for (int k = 0; k < 60; ++k)
      if (tone_share(samples(0.1), folded(rf, tuned.hz, tuned.rate), tuned.rate) > 0.8) return true;
    return false;
  }
  RawClient raw;
  Tuned tuned;
};

TEST(NorvaTcpSharing, ThreeClientsAtDifferentRatesEachFindTheirOwnToneAndNotTheOthers) {
  // Three channels' tones read in real time: beside other tests under the sanitizers the DSP
  // falls far behind the receiver (the channel split's own goals are tested without a server).
  if (kSanitized) GTEST_SKIP() << "measured in the plain build";
  ServedReceiver served({Kind::Classic, 0, {"-f", "433920000"}, kScene});
  ChannelClient a(served.port(), kA);  // steers: the receiver at 433.92 MHz
  ChannelClient b(served.port(), kB);
  ChannelClient c(served.port(), kC);
  ASSERT_TRUE(served.device().wait_until(
      [&] { return std::abs(served.tuned_hz() - kA.hz) < 1000 && served.sample_rate_hz() == 8e6; },
      kSettle));
  struct Case {
    ChannelClient& client;
    double own;
  };
  for (Case k : {Case{a, kToneA}, Case{b, kToneB}, Case{c, kToneC}}) {
    ChannelClient& cl = k.client;
    ASSERT_TRUE(cl.settle_on(k.own)) << "client at " << cl.tuned.hz << "\n"
                                     << served.server().err();
    const auto x = cl.samples(0.25);
    const double own = level_db(x, folded(k.own, cl.tuned.hz, cl.tuned.rate), cl.tuned.rate);
    EXPECT_GT(own, -26) << cl.tuned.hz;
    for (double other : {kToneA, kToneB, kToneC}) {
      if (other == k.own) continue;
      const double f = folded(other, cl.tuned.hz, cl.tuned.rate);
      EXPECT_LE(level_db(x, f, cl.tuned.rate), own - kResolvedDb)
          << "client at " << cl.tuned.hz << " / " << cl.tuned.rate << ": tone at " << other << "\n"
          << served.server().err();
    }
  }
  EXPECT_EQ(served.stream_starts(), 1u);
}

TEST(NorvaTcpSharing, NoClientsRetunesFloodsCutPacketsOrComingsAndGoingsMakeAGapInAnother) {
  // A stream without a gap needs the DSP to keep up with the receiver in real time, which the
  // sanitizers' slowed code does not (as for the other real-time stream checks).
  if (kSanitized) GTEST_SKIP() << "measured in the plain build";
  ServedReceiver served({Kind::Classic, 0, {"-f", "433920000"}, kScene});
  // Tones placed so that a lost receiver buffer (262144 samples) turns each by about half a
  // cycle: a gap cannot hide in a whole number of turns.
  constexpr Tuned kSteering{434000000, 1024000};
  // a steers: its retune moves the receiver, which turns the phase of everything in a's own
  // stream at that point. It is read past that before b joins and before the check begins.
  ChannelClient a(served.port(), kSteering);
  ASSERT_TRUE(served.server().wait_err_contains("frequency 434000000 Hz"));
  ASSERT_TRUE(a.settle_on(kToneA)) << served.server().err();
  a.samples(0.3);
  ChannelClient b(served.port(), kB);
  ASSERT_TRUE(b.settle_on(kToneB)) << served.server().err();

  // While a and b read a second and a half each, others come and go around them.
  std::atomic<bool> done{false};
  std::thread others([&] {
    ChannelClient storm(served.port(), kC);
    const auto start = std::chrono::steady_clock::now();
    int k = 0;
    while (!done) {
      // 30 retunes a second within the band, and a flood of commands between them.
      storm.raw.send(packet(0x01, 435000000 + static_cast<std::uint32_t>(k % 10) * 100000));
      std::string flood;
      for (int n = 0; n < 50; ++n) flood += packet(0x04, 100 + n) + packet(0x08, n % 2);
      storm.raw.send(flood);
      ++k;
      std::this_thread::sleep_until(start + k * std::chrono::microseconds(33333));
      if (k % 15 == 0) {
        // One more client that reads a little, then leaves inside a command.
        ChannelClient brief(served.port(), {434500000, 250000});
        brief.samples(0.05);
        brief.raw.send(packet(0x01, 434000000).substr(0, 2));
      }
    }
  });
  const auto xa = a.samples(1.5);
  const auto xb = b.samples(1.5);
  done = true;
  others.join();
  ASSERT_EQ(xa.size(), 1536000u);
  ASSERT_EQ(xb.size(), 1536000u);
  // Receiver buffers lost because the DSP thread as a whole fell behind (a machine too busy
  // for the split's cost) cut every stream alike: no client's doing can be told from that.
  // The server's cost is the benchmark's question; this test then cannot judge isolation.
  if (served.server().wait_err_contains("falls behind", 2s))
    GTEST_SKIP() << "the DSP fell behind the receiver (machine too busy):\n"
                 << served.server().err();
  double at_a = 0, at_b = 0;
  EXPECT_LT(
      largest_phase_jump(xa, folded(kToneA, kSteering.hz, kSteering.rate), kSteering.rate, &at_a),
      0.5)
      << "at " << at_a << " s\n"
      << served.server().err();
  EXPECT_LT(largest_phase_jump(xb, folded(kToneB, kB.hz, kB.rate), kB.rate, &at_b), 0.5)
      << "at " << at_b << " s";
  EXPECT_TRUE(served.server().wait_err_contains("ended inside a packet"));
  EXPECT_FALSE(served.server().wait_err_contains("reads too slowly", 0ms)) << served.server().err();
  EXPECT_EQ(served.stream_starts(), 1u);
}

TEST(NorvaTcpSharing, SteeringPassesToTheLongestConnectedClientAtItsNextCommand) {
  ServedReceiver served({Kind::Classic, 0, {"-f", "433920000"}});
  auto first = std::make_unique<ChannelClient>(served.port(), kA);
  ASSERT_TRUE(served.device().wait_until([&] { return std::abs(served.tuned_hz() - kA.hz) < 1000; },
                                         kSettle));
  ChannelClient second(served.port(), kB);
  ChannelClient third(served.port(), kC);
  // A channel's frequency and gain do not move the receiver.
  second.raw.send(packet(0x03, 1) + packet(0x04, 496));
  ASSERT_TRUE(served.server().wait_err_contains("gain 49.6 dB (digital"));
  EXPECT_LT(std::abs(served.tuned_hz() - kA.hz), 1000);
  EXPECT_NE(served.lna(), 3u);

  first.reset();
  ASSERT_TRUE(served.server().wait_err_contains("client gone, waiting for the next one", kSettle));
  // The third client is not the heir: its retune places only its channel.
  third.raw.send(packet(0x01, 435600000));
  ASSERT_TRUE(served.server().wait_err_contains("channel at 435600000 Hz"));
  EXPECT_LT(std::abs(served.tuned_hz() - kA.hz), 1000);
  // The second client steers from its next command on: the receiver takes its settings.
  second.raw.send(packet(0x01, 431000000));
  ASSERT_TRUE(served.device().wait_until(
      [&] { return std::abs(served.tuned_hz() - 431000000) < 1000 && served.lna() == 3; }, kSettle))
      << served.server().err();
  EXPECT_TRUE(served.server().wait_err_contains("steers the receiver now"));
  // The third one's channel at 435.6 MHz now lies outside the band (431 +- 4 MHz covers
  // 434.875 MHz at most): silence, mid-scale bytes.
  ASSERT_TRUE(served.server().wait_err_contains("channel at 435600000 Hz lies outside"))
      << served.server().err();
  std::string silent;
  for (int k = 0; k < 40; ++k) {
    silent = third.raw.read(50000, kSettle);
    if (silent.find_first_not_of("\x7f\x80", 0, 2) == std::string::npos) break;
  }
  EXPECT_EQ(silent.find_first_not_of("\x7f\x80", 0, 2), std::string::npos);
  third.raw.send(packet(0x01, 434500000));
  EXPECT_TRUE(served.server().wait_err_contains(
      "channel at 434500000 Hz is inside the receiver's band again"))
      << served.server().err();
}

TEST(NorvaTcpSharing, FixedCenterLetsNoClientSteer) {
  ServedReceiver served({Kind::Kestrel, 0, {"--center", "433920000"}, kScene});
  ChannelClient a(served.port(), kA);
  ChannelClient c(served.port(), kC);
  a.raw.send(packet(0x03, 1) + packet(0x04, 0));
  ASSERT_TRUE(a.settle_on(kToneA)) << served.server().err();
  ASSERT_TRUE(c.settle_on(kToneC)) << served.server().err();
  EXPECT_LT(std::abs(served.tuned_hz() - 433920000), 1000);
  EXPECT_FALSE(served.server().wait_err_contains("steers", 0ms));
  EXPECT_TRUE(served.server().wait_err_contains("the receiver at 433920000 Hz"));
}

}  // namespace
}  // namespace tcp_test
