// Settings while a read streams. The host's thread retunes, changes rate, bandwidth, gains and
// direct sampling and starts and stops scanning in a loop while the reading thread streams
// (its callback asks for the scan position of every buffer); a third thread stops the read,
// either by cancelling it (with the setters still running) and then closing, or by closing it
// straight away once the setters are done. Under ThreadSanitizer this proves that every field
// the threads share is shared safely; everywhere it checks that the firmware ends up with the
// last settings and a stopped stream.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "kestrel_stream_probe.h"
#include "kestrel_usb.h"

using namespace norva_test;

namespace {

constexpr int kRounds = 12;  // even: the last round stops scanning and turns direct sampling on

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

constexpr double kFrequencies[] = {100e6, 433.92e6, 868e6, 1575.42e6};

// One round of everything a host changes while it listens.
void change_settings(norva_sdr_dev_t* dev, int round) {
  static constexpr uint64_t kScanList[] = {100000000, 200000000, 300000000};
  EXPECT_EQ(norva_sdr_set_direct_sampling(dev, round % 2 == 1 ? 1u : 0u), 0);
  EXPECT_EQ(norva_sdr_set_frequency(dev, kFrequencies[round % 4]), 0);
  EXPECT_EQ(norva_sdr_set_samplerate(dev, round % 2 == 0 ? 10e6 : 20e6), 0);
  EXPECT_EQ(norva_sdr_set_bandwidth(dev, 1e6 * (5 + round)), 0);
  EXPECT_EQ(norva_sdr_set_lna_gain(dev, static_cast<uint32_t>(round % 4)), 0);
  EXPECT_EQ(norva_sdr_set_vga_gain(dev, static_cast<uint32_t>(round * 5 % 32)), 0);
  if (round % 2 == 0) {
    EXPECT_EQ(norva_sdr_start_scan(dev, kScanList, 3), 0);
  } else {
    EXPECT_EQ(norva_sdr_stop_scan(dev), 0);
  }
}

class KestrelSettingsWhileStreamingTest : public KestrelUsbTest,
                                          public ::testing::WithParamInterface<Stop> {};

TEST_P(KestrelSettingsWhileStreamingTest, SettersRaceTheStreamAndAThirdThreadStopsIt) {
  open_and_clear();
  rx->set_bulk_source(rx->kestrel().samples(kestrel_content_source()));
  // The receiver delivers two buffers per round of settings in the first half of the rounds,
  // so the stream and the setters overlap however the threads are scheduled; the stop comes
  // once those buffers have arrived, so no completion is under way while the ring is cancelled
  // (that would make the read report the failed cancel).
  rx->set_bulk_pacing(usbemu::BulkPacing::hold());
  rx->release_bulk(1);
  KestrelStreamProbe probe;
  probe.dev = dev;
  Progress progress;
  int read_rc = 1;
  int close_rc = 1;

  StdoutCapture quiet;  // the reading thread's messages
  std::thread reader([&] {
    read_rc = norva_sdr_read_async(dev, &KestrelStreamProbe::callback, &probe, 4, 0);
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
      EXPECT_EQ(norva_sdr_cancel_async(dev), 0);
      progress.wait([](Progress& p) { return p.setters_done && p.read_done; });
      EXPECT_EQ(norva_sdr_is_scanning(dev), 0);
      EXPECT_EQ(norva_sdr_get_scan_index(dev), -1);
    } else {
      progress.wait([](Progress& p) { return p.setters_done; });
      EXPECT_TRUE(probe.wait_for_buffers(1 + kRounds));
    }
    close_rc = norva_sdr_close(dev);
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
  const usbemu::KestrelBoardState state = board();
  EXPECT_FALSE(state.streaming);
  EXPECT_FALSE(state.scanning);
  EXPECT_EQ(state.frequency_hz, static_cast<uint64_t>(kFrequencies[(kRounds - 1) % 4]));
  EXPECT_EQ(state.direct_sampling, 1u);
}

INSTANTIATE_TEST_SUITE_P(Stops, KestrelSettingsWhileStreamingTest,
                         ::testing::Values(Stop::kCancelThenClose, Stop::kCloseWhileStreaming),
                         [](const ::testing::TestParamInfo<Stop>& p) {
                           return p.param == Stop::kCancelThenClose ? "CancelThenClose"
                                                                    : "CloseWhileStreaming";
                         });

}  // namespace
