// Closing from another thread while an asynchronous read runs: close hands the stop over
// through the record's atomic fields and waits for the reader to go idle.
#include <mutex>
#include <thread>

#include "classic_usb.h"

using namespace norva_test;

namespace {

// A change of stream_state as the reading thread makes it: published under the state lock
// and announced to a closing thread that waits for it.
void publish(norva_dev_t* d, int32_t state) {
  std::lock_guard<std::mutex> lock(d->stream_book.state_lock);
  d->stream_state.store(state);
  d->stream_book.state_changed.notify_all();
}

// What the reading thread does when close hands it the stop: wait for the completion flag,
// see the cancelling state, then tear down (flag cleared first, idle published last).
void acknowledge_cancel(norva_dev_t* d) {
  while (d->completion_flag.load() == 0) std::this_thread::yield();
  EXPECT_EQ(d->stream_state.load(), norva::STREAM_CANCELING);
  d->completion_flag.store(0);
  publish(d, norva::STREAM_IDLE);
}

}  // namespace

TEST_F(ClassicUsbTest, CloseWithStreamingRunningHandsOverAndWaits) {
  open_and_clear();
  // A reader thread that notices the hand-over and finishes its teardown.
  dev->stream_state.store(norva::STREAM_RUNNING);
  std::thread reader([d = dev] { acknowledge_cancel(d); });
  capture_stdout([&] { EXPECT_EQ(norva_rx_close(dev), 0); });
  reader.join();
  dev = nullptr;
}

TEST_F(ClassicUsbTest, CloseWhileTheReadIsStillStartingStopsItOnceRunning) {
  open_and_clear();
  dev->stream_state.store(norva::STREAM_STARTING);
  std::thread reader([d = dev] {
    // The read finishes its start while close waits (or before close looks).
    publish(d, norva::STREAM_RUNNING);
    acknowledge_cancel(d);
  });
  capture_stdout([&] { EXPECT_EQ(norva_rx_close(dev), 0); });
  reader.join();
  dev = nullptr;
}
