// Settings while a read streams. The host's thread retunes, changes rate, bandwidth, gains,
// direct sampling and clock source in a loop while the reading thread streams; a third thread
// stops the read, either by cancelling it (with the setters still running) and then closing,
// or by closing it straight away once the setters are done. Under ThreadSanitizer this proves
// that every field the threads share is shared safely; everywhere it checks that no bit of
// the board control word was lost between the setters and the stream's start and teardown.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "classic_usb.h"
#include "rates.h"
#include "stream_probe.h"
#include "tuning.h"

using namespace norva_test;

namespace {

constexpr uint16_t kStreamIdleBit = 0x1000;
constexpr uint16_t kClockSourceBit = 0x0200;
constexpr int kRounds = 12;  // a multiple of 4: the last round leaves direct sampling off

enum class Stop { kCancelThenClose, kCloseWhileStreaming };

// Tells threads how far the others have come, without sleeping.
struct Progress {
  std::mutex mutex;
  std::condition_variable changed;
  int rounds = 0;
  bool setters_done = false;
  bool read_done = false;

  template <class Pred>
  void wait(Pred pred) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return pred(*this); });
  }
  template <class Change>
  void update(Change change) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      change(*this);
    }
    changed.notify_all();
  }
};

// One round of everything a host changes while it listens.
void change_settings(norva_dev_t* dev, int round) {
  static constexpr double kFrequencies[] = {100e6, 2400e6, 2600e6, 3150e6, 5000e6};
  static constexpr double kRates[] = {8e6, 25e6, 80e6};
  EXPECT_EQ(norva_rx_set_direct_sampling(dev, round % 4 == 1 ? 1 : 0), 0);
  EXPECT_EQ(norva_rx_set_frequency(dev, kFrequencies[round % 5], nullptr), 0);
  EXPECT_EQ(norva_rx_set_samplerate(dev, kRates[round % 3], nullptr), 0);
  EXPECT_EQ(norva_rx_set_bandwidth(dev, 1e6 * (5 + round), nullptr), 0);
  EXPECT_EQ(norva_rx_set_lna_gain(dev, static_cast<unsigned>(round % 4)), 0);
  EXPECT_EQ(norva_rx_set_vga_gain(dev, static_cast<unsigned>(round * 5 % 32)), 0);
  EXPECT_EQ(norva_rx_set_clk_source(dev, round % 2), 0);
}

class SettingsWhileStreamingTest : public ClassicUsbTest,
                                   public ::testing::WithParamInterface<Stop> {
 protected:
  // The board word the last round asked for, with the stream's idle bit set again: nothing
  // of it may have been lost to the stream's start or teardown running at the same time.
  void expect_board_word_whole() {
    const uint16_t word = dev->board_gpo;
    EXPECT_EQ(board().board_gpo, word);
    EXPECT_EQ(word & kStreamIdleBit, kStreamIdleBit);
    EXPECT_EQ(word, norva::tuning::gpo_for_band(word, dev->band));
    EXPECT_EQ(word & 0x00C0, norva::rates::board_lpf_bits(true, dev->lpf_index));
    EXPECT_EQ(word & kClockSourceBit, (kRounds - 1) % 2 == 0 ? kClockSourceBit : 0);
    EXPECT_FALSE(board().streaming);
  }
};

TEST_P(SettingsWhileStreamingTest, SettersRaceTheStreamAndAThirdThreadStopsIt) {
  open_and_clear();
  ASSERT_EQ(dev->hw_revision[0], '2');  // the low-pass filter bits below assume this board
  rx->set_bulk_source(signal_source());
  // The receiver delivers two buffers per round of settings in the first half of the rounds,
  // so the stream and the setters overlap however the threads are scheduled; the stop comes
  // once those buffers have arrived, so no completion is under way while the ring is cancelled
  // (that would make the read report the failed cancel).
  rx->set_bulk_pacing(usbemu::BulkPacing::hold());
  rx->release_bulk(1);
  StreamProbe probe;
  probe.dev = dev;
  Progress progress;
  int read_rc = 1;
  int close_rc = 1;

  StdoutCapture quiet;  // the reading thread's cancellation messages
  std::thread reader([&] {
    read_rc = norva_rx_read_async(dev, &StreamProbe::callback, &probe, 4, 1024);
    progress.update([](Progress& p) { p.read_done = true; });
  });
  ASSERT_TRUE(probe.wait_for_buffers(1));

  std::thread host([&] {
    for (int round = 0; round < kRounds; ++round) {
      if (round < kRounds / 2) rx->release_bulk(2);
      change_settings(dev, round);
      progress.update([](Progress& p) { ++p.rounds; });
    }
    progress.update([](Progress& p) { p.setters_done = true; });
  });

  std::thread stopper([&] {
    if (GetParam() == Stop::kCancelThenClose) {
      progress.wait([](Progress& p) { return p.rounds >= kRounds / 2; });
      EXPECT_TRUE(probe.wait_for_buffers(1 + kRounds));
      EXPECT_EQ(norva_rx_cancel_async(dev), 0);
      progress.wait([](Progress& p) { return p.setters_done && p.read_done; });
      expect_board_word_whole();
    } else {
      progress.wait([](Progress& p) { return p.setters_done; });
      EXPECT_TRUE(probe.wait_for_buffers(1 + kRounds));
    }
    close_rc = norva_rx_close(dev);
  });

  stopper.join();
  host.join();
  reader.join();
  dev = nullptr;  // freed by close
  const std::string printed = quiet.finish();
  if (HasFailure()) std::fputs(printed.c_str(), stdout);  // failures above were captured too

  EXPECT_EQ(read_rc, 0);
  EXPECT_EQ(close_rc, 0);
  EXPECT_GE(probe.buffer_count(), 1);
  EXPECT_TRUE(rx->wait_until([&] { return rx->open_handles() == 0; }));
  EXPECT_EQ(rx->bulk_counts().in_flight(), 0u);
  EXPECT_FALSE(board().streaming);
}

INSTANTIATE_TEST_SUITE_P(Stops, SettingsWhileStreamingTest,
                         ::testing::Values(Stop::kCancelThenClose, Stop::kCloseWhileStreaming),
                         [](const ::testing::TestParamInfo<Stop>& p) {
                           return p.param == Stop::kCancelThenClose ? "CancelThenClose"
                                                                    : "CloseWhileStreaming";
                         });

}  // namespace
