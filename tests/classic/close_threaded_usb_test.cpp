// Closing from another thread while an asynchronous read runs: close hands the stop over
// through the record's atomic fields and waits for the reader to go idle.
#include <thread>

#include "classic_usb.h"

using namespace norva_test;

namespace {

// What the reading thread does when close hands it the stop: wait for the completion flag,
// see the cancelling state, then tear down (flag cleared first, idle published last).
void acknowledge_cancel(norva_dev_t* d) {
  while (d->completion_flag.load() == 0) std::this_thread::yield();
  EXPECT_EQ(d->stream_state.load(), norva::STREAM_CANCELING);
  d->completion_flag.store(0);
  d->stream_state.store(norva::STREAM_IDLE);
}

}  // namespace

TEST_F(ClassicUsbTest, CloseWithStreamingRunningHandsOverAndWaits) {
  open_and_clear();
  // A reader thread that notices the hand-over and finishes its teardown.
  dev->stream_state.store(norva::STREAM_RUNNING);
  std::thread reader([d = dev] {
    acknowledge_cancel(d);
  });
  capture_stdout([&] { EXPECT_EQ(norva_rx_close(dev), 0); });
  reader.join();
  dev = nullptr;
}

TEST_F(ClassicUsbTest, CloseWhileTheReadIsStillStartingStopsItOnceRunning) {
  open_and_clear();
  dev->stream_state.store(norva::STREAM_STARTING);
  std::thread reader([d = dev] {
    // Close has begun waiting; the read now finishes its start.
    int32_t starting = norva::STREAM_STARTING;
    while (!d->stream_state.compare_exchange_weak(starting, norva::STREAM_RUNNING)) {
      starting = norva::STREAM_STARTING;
      std::this_thread::yield();
    }
    acknowledge_cancel(d);
  });
  capture_stdout([&] { EXPECT_EQ(norva_rx_close(dev), 0); });
  reader.join();
  dev = nullptr;
}
