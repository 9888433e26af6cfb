// norva-tcp serving a client that reads the way GQRX's rtl_tcp source was seen to read
// (GQRX 2.15 with gr-osmosdr 0.2 at 2.4 MS/s, watched with strace and ss):
// - it connects, sends its settings and then reads nothing at all until its user starts the
//   DSP (seconds or minutes later);
// - from then on one thread reads in 8192-byte calls, paced by the sound output, so on average
//   no faster than the stream itself; it never sets SO_RCVBUF (the kernel grows the buffer);
// - on a busy machine its pace swings over seconds: phases of 1 to 2 s at 0.3 to 0.5 of the
//   stream rate, then catching up at up to twice the rate.
// Such a client must get the stream without a gap once it reads: whatever was left waiting
// while it read nothing is no longer in the way, and its slow phases fit in the queue.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "served_receiver.h"
#include "socket_queues.h"

namespace tcp_test {
namespace {

constexpr double kRate = 2400000;         // samples per second, as GQRX asked
constexpr double kBytesPerS = 2 * kRate;  // 8-bit I and Q
constexpr std::size_t kReadBytes = 8192;  // GQRX's receive call

// The emulated tone's offset: a dropped 32 KiB block (16384 samples) turns its phase by 0.382
// of a turn, and no small number of dropped blocks turns it by a whole one.
constexpr double kToneHz = kRate * (1706 + 0.382) / 16384;

// Finds gaps in a received tone: the tone's phase, measured over windows of the stream and
// referred to a tone running on from the first sample, stays put while no sample is missing
// and moves when some are.
class ToneContinuity {
 public:
  void feed(const std::string& bytes) {
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      const std::complex<double> x((static_cast<unsigned char>(bytes[i]) - 127.5) / 127.5,
                                   (static_cast<unsigned char>(bytes[i + 1]) - 127.5) / 127.5);
      const double turns = std::fmod(static_cast<double>(n_) * (kToneHz / kRate), 1.0);
      sum_ += x * std::polar(1.0, -2 * std::numbers::pi * turns);
      if (++n_ % kWindow == 0) {
        window_phase_.push_back(std::arg(sum_));
        sum_ = 0;
      }
    }
  }

  // The byte offsets (window starts) where the phase moved by more than a few degrees.
  std::vector<std::uint64_t> gaps() const {
    std::vector<std::uint64_t> at;
    bool in_gap = false;  // a window across a gap shows a phase between the two
    for (std::size_t w = 1; w < window_phase_.size(); ++w) {
      const double step =
          std::remainder(window_phase_[w] - window_phase_[w - 1], 2 * std::numbers::pi);
      const bool moved = std::abs(step) > kLimit;
      if (moved && !in_gap) at.push_back(2 * kWindow * w);
      in_gap = moved;
    }
    return at;
  }
  std::uint64_t bytes() const { return 2 * n_; }

 private:
  static constexpr std::uint64_t kWindow = 8192;  // samples
  static constexpr double kLimit = 3 * std::numbers::pi / 180;
  std::uint64_t n_ = 0;
  std::complex<double> sum_ = 0;
  std::vector<double> window_phase_;
};

TEST(NorvaTcpGqrxPattern, ClientThatPausesGetsTheWholeStreamOnceItReads) {
  ServedReceiver served({Kind::Classic, kToneHz, {"-s", "2400000", "-f", "433920000"}});
  RawClient client(served.port());
  ASSERT_EQ(client.read(12).size(), 12u);  // the greeting

  // Before the DSP starts: nothing is read until the server has had to drop samples.
  ASSERT_TRUE(served.server().wait_err_contains("the client reads too slowly", 240s))
      << served.server().err();
  // What the kernels hold now was sent before: the one gap allowed lies within it, or within
  // the rest of the block the server was sending when the client stopped taking data.
  const auto waiting = netrelay_test::connection_queues(served.port());
  ASSERT_TRUE(waiting);
  const std::uint64_t sent_before = waiting->server_unacknowledged + waiting->client_unread + 32768;

  // The DSP runs: in cycles of 3 s, 1.5 s at the stream's pace (catching up at up to twice
  // the rate) and 1.5 s at 0.4 of it.
  using Clock = std::chrono::steady_clock;
  constexpr double kCycle = 3.0, kSlow = 1.5, kSlowShare = 0.4, kCatchUp = 2.0;
  constexpr double kReading = 4 * kCycle;
  ToneContinuity tone;
  const auto start = Clock::now();
  double phase_start = 0, bytes_at_phase_start = 0;
  bool slow = false;
  for (;;) {
    const double t = std::chrono::duration<double>(Clock::now() - start).count();
    if (t >= kReading) break;
    const bool slow_now = std::fmod(t, kCycle) >= kCycle - kSlow;
    if (slow_now != slow) {
      slow = slow_now;
      phase_start = t;
      bytes_at_phase_start = static_cast<double>(tone.bytes());
    }
    const double pace = slow ? kSlowShare : kCatchUp;
    double allowed = bytes_at_phase_start + pace * kBytesPerS * (t - phase_start);
    if (!slow) allowed = std::min(allowed, kBytesPerS * t);  // never ahead of the stream
    const double missing = static_cast<double>(tone.bytes() + kReadBytes) - allowed;
    if (missing > 0) {
      // The client's own pace (its sound output), not a wait for the server.
      std::this_thread::sleep_for(std::chrono::duration<double>(missing / (pace * kBytesPerS)));
      continue;
    }
    const std::string got = client.read(kReadBytes, 30s);
    ASSERT_EQ(got.size(), kReadBytes) << "the stream stopped";
    tone.feed(got);
  }
  client.close();

  // One gap at most, where the samples sent before the client read anything end; none once
  // it reads, slow phases included. (A gap shows within a window of 16384 bytes.)
  const std::vector<std::uint64_t> gaps = tone.gaps();
  for (std::uint64_t at : gaps) {
    EXPECT_LE(at, sent_before + 16384) << "a gap at byte " << at << " of " << tone.bytes()
                                       << ", after the " << sent_before << " sent before";
  }
  EXPECT_LE(gaps.size(), 1u);
}

}  // namespace
}  // namespace tcp_test
