// Asynchronous streaming through the emulated receiver: delivery and exact conversion,
// ring sizing, cancellation from the callback and from another thread, closing while a read
// runs, device loss, error streaks, short completions, failed starts and mutual exclusion.
// After every read: the stream is idle, every buffer freed, every URB reaped or discarded,
// and the board's stream-idle bit (12) is set again.
#include <libusb.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "classic_usb.h"
#include "stream_probe.h"

using namespace norva_test;

namespace {

// Bit 12 of the board GPO word is set while no stream runs. The logs below show it cleared when
// flow starts and set again when flow ends.
constexpr uint16_t kStreamIdleBit = 0x1000;

// Each test starts with an opened record that the probe points at. Bulk URBs stay held until a
// test calls release_bulk, so the number of completions a read can see is fixed in advance.
class AsyncStreamTest : public ClassicUsbTest {
 protected:
  void SetUp() override {
    ClassicUsbTest::SetUp();
    open_and_clear();
    probe.dev = dev;
    // The receiver completes bulk URBs only as a test allows, so what arrives during a
    // cancellation is fixed.
    rx->set_bulk_pacing(usbemu::BulkPacing::hold());
  }

  // Runs one asynchronous read with the fixture's probe as callback context and returns the read's
  // own return code. Stdout is captured during the read and handed back only when the caller asks
  // for it.
  int read(uint32_t count, uint32_t length, std::string* printed = nullptr) {
    int rc = 0;
    std::string out = capture_stdout(
        [&] { rc = norva_rx_read_async(dev, &StreamProbe::callback, &probe, count, length); });
    if (printed != nullptr) *printed = out;
    return rc;
  }

  // Everything a finished read must leave behind.
  void expect_clean_end(bool device_present = true) {
    EXPECT_EQ(dev->stream_state.load(), norva::STREAM_IDLE);
    EXPECT_EQ(dev->completion_flag.load(), 0);
    EXPECT_EQ(dev->transfers, nullptr);
    EXPECT_EQ(dev->raw_buffers, nullptr);
    EXPECT_EQ(dev->float_buffer, nullptr);
    EXPECT_EQ(dev->board_gpo & kStreamIdleBit, kStreamIdleBit);
    // The failure message prints both submitted and reaped, so a leftover URB shows which side is
    // off.
    const usbemu::UrbCounts urbs = rx->bulk_counts();
    EXPECT_EQ(urbs.in_flight(), 0u) << "submitted " << urbs.submitted << " reaped " << urbs.reaped;
    EXPECT_EQ(urbs.pending, 0u);
    // After an unplug there is no board to ask, so only the host-side record and the URB counts
    // are checked.
    if (device_present) {
      EXPECT_EQ(board().board_gpo & kStreamIdleBit, kStreamIdleBit);
      EXPECT_FALSE(board().streaming);
    }
  }

  StreamProbe probe;
};

// The search resumes one character past each hit, so overlaps count. For example, count_of("aaa",
// "aa") is 2.
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(AsyncStreamTest, CancelFromCallbackDeliversExactConversions) {
  rx->set_bulk_source(signal_source());
  // Averages left over from earlier work: every read starts them from zero, so the first
  // buffer sets the lane 1 scale from its own ratio.
  dev->amplitude_average[0] = 1.0e9f;
  dev->amplitude_average[1] = 1.0f;
  // Snapshots the record's DC, scale and IQ order before the read. The averages are set to zero,
  // matching what the read itself starts from.
  probe.expect_reference_from(dev);
  // Cancelling at the third buffer with exactly three URBs released means no later completion can
  // slip in.
  probe.cancel_after = 3;
  rx->release_bulk(3);

  std::string printed;
  // Only 2 transfers are asked for, yet 3 buffers arrive, because each completed transfer is
  // resubmitted. Length 0 selects the default 1048576-byte buffer.
  EXPECT_EQ(read(2, 0, &printed), 0);

  EXPECT_EQ(probe.buffer_count(), 3);
  EXPECT_EQ(probe.mismatches, 0);
  // 262144 samples is 1048576 bytes at 4 bytes per sample.
  for (uint32_t n : probe.sample_counts) EXPECT_EQ(n, 262144u);
  EXPECT_EQ(probe.scale[1], dev->lane_scale[1]);
  // The lane 1 scale moved away from full scale, so the first buffer recomputed it from its own
  // ratio rather than from the stale averages set above.
  EXPECT_NE(dev->lane_scale[1], norva::common::kFullScale);
  EXPECT_NE(printed.find("NORVA_CANCELING \n"), std::string::npos) << printed;
  expect_clean_end();

  // Flow on (stream request, then bit 12 cleared), flow off after the ring is gone.
  const auto log = sent();
  // The first two and last two entries of the request log bracket the stream. Anything in between
  // is not checked.
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[0], stream(true));
  EXPECT_EQ(log[1], gpo(static_cast<uint16_t>(dev->board_gpo & ~kStreamIdleBit)));
  EXPECT_EQ(log[log.size() - 2], stream(false));
  EXPECT_EQ(log.back(), gpo(dev->board_gpo));
}

// The requested transfer count and length, and the ring the read must actually build from them.
struct SizingCase {
  uint32_t count;
  uint32_t length;
  uint32_t expected_count;
  uint32_t expected_bytes;
};

class AsyncSizingTest : public AsyncStreamTest, public ::testing::WithParamInterface<SizingCase> {};

TEST_P(AsyncSizingTest, RingFollowsCountAndLengthRules) {
  const SizingCase c = GetParam();
  rx->set_bulk_source(signal_source());
  uint32_t seen_count = 0;
  uint32_t seen_bytes = 0;
  // The ring is read from inside the callback, while it still exists.
  probe.in_callback = [&](StreamProbe& p) {
    seen_count = p.dev->buffer_count;
    seen_bytes = p.dev->buffer_bytes;
  };
  probe.cancel_after = 2;
  rx->release_bulk(2);
  EXPECT_EQ(read(c.count, c.length), 0);
  EXPECT_EQ(seen_count, c.expected_count);
  EXPECT_EQ(seen_bytes, c.expected_bytes);
  ASSERT_FALSE(probe.sample_counts.empty());
  // Samples per buffer are the buffer bytes divided by 4: for example, 3584 gives 896.
  EXPECT_EQ(probe.sample_counts[0], c.expected_bytes / 4);
  expect_clean_end();
}

// The table shows how requests map to rings. A count of 0 becomes 16 and a count of 100 is capped
// at 64. Length counts samples rounded down to a multiple of 128, stored as 4 bytes each: 1000
// gives 896 samples and 3584 bytes, 128 gives 512 bytes, and 127 gives 0. Length 0 takes 1048576
// bytes.
INSTANTIATE_TEST_SUITE_P(Table, AsyncSizingTest,
                         ::testing::Values(SizingCase{0, 0, 16, 1048576},
                                           SizingCase{100, 1000, 64, 3584},
                                           SizingCase{5, 1000, 5, 3584}, SizingCase{1, 128, 1, 512},
                                           // 1..127 samples: empty transfers, empty buffers
                                           SizingCase{2, 127, 2, 0}),
                         [](const ::testing::TestParamInfo<SizingCase>& p) {
                           // Case names such as count100_length1000 identify a failing row.
                           return "count" + std::to_string(p.param.count) + "_length" +
                                  std::to_string(p.param.length);
                         });

TEST_F(AsyncStreamTest, CancelFromAnotherThread) {
  rx->set_bulk_source(signal_source());
  probe.expect_reference_from(dev);
  // With one URB released, the reader is blocked waiting for more data when the cancel arrives
  // from this thread.
  rx->release_bulk(1);
  int rc = 1;
  std::thread reader([&] { rc = read(2, 0); });
  ASSERT_TRUE(probe.wait_for_buffers(1));
  EXPECT_EQ(norva_rx_cancel_async(dev), 0);
  reader.join();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(probe.mismatches, 0);
  expect_clean_end();
}

TEST_F(AsyncStreamTest, CloseFromAnotherThreadWhileReading) {
  rx->set_bulk_source(signal_source());
  rx->release_bulk(1);
  int rc = 1;
  // Calls the library directly rather than through read(), so stdout is not captured on the reader
  // thread while close runs on this one.
  std::thread reader([&] { rc = norva_rx_read_async(dev, &StreamProbe::callback, &probe, 2, 0); });
  ASSERT_TRUE(probe.wait_for_buffers(1));
  int close_rc = 1;
  capture_stdout([&] { close_rc = norva_rx_close(dev); });
  reader.join();
  // Close freed the record, so nothing after this may dereference it.
  dev = nullptr;  // freed by close
  EXPECT_EQ(close_rc, 0);
  EXPECT_EQ(rc, 0);
  // Handles may be released after close returns, so the test waits for the count to reach zero
  // instead of checking it at once.
  EXPECT_TRUE(rx->wait_until([&] { return rx->open_handles() == 0; }));
  const usbemu::UrbCounts urbs = rx->bulk_counts();
  EXPECT_EQ(urbs.in_flight(), 0u);
  // No URB was left behind unreaped when the record was freed.
  EXPECT_EQ(urbs.abandoned, 0u);
  EXPECT_FALSE(board().streaming);
}

// Two full completions deliver buffers, then the third reports no device. Status 5 is libusb's
// LIBUSB_TRANSFER_NO_DEVICE.
TEST_F(AsyncStreamTest, DeviceLostMidStreamEndsTheRead) {
  rx->queue_bulk(usbemu::BulkCompletion::full());
  rx->queue_bulk(usbemu::BulkCompletion::full());
  rx->queue_bulk(usbemu::BulkCompletion::no_device());
  rx->release_bulk(3);
  std::string printed;
  const int rc = read(3, 0, &printed);
  EXPECT_LT(rc, 0);
  EXPECT_EQ(dev->device_lost, 1);
  EXPECT_EQ(probe.buffer_count(), 2);
  EXPECT_NE(printed.find("transfer->status = 5\n"), std::string::npos) << printed;
  // The board has gone, so only the host side is checked.
  expect_clean_end(/*device_present=*/false);
}

// Three failed transfers are one fewer than the streak that ends a read (see the next test). The
// three full buffers that follow reset the streak to 0. Status 1 is LIBUSB_TRANSFER_ERROR.
TEST_F(AsyncStreamTest, ErrorStreakBelowTheLimitKeepsStreaming) {
  for (int i = 0; i < 3; ++i) rx->queue_bulk(usbemu::BulkCompletion::error());
  rx->set_bulk_source(signal_source());
  probe.cancel_after = 3;
  rx->release_bulk(6);
  std::string printed;
  // The three failed transfers left the rotation; cancelling them finds nothing to cancel.
  EXPECT_EQ(read(4, 0, &printed), LIBUSB_ERROR_NOT_FOUND);
  EXPECT_EQ(probe.buffer_count(), 3);
  EXPECT_EQ(dev->device_lost, 0);
  EXPECT_EQ(dev->error_streak, 0);
  EXPECT_EQ(count_of(printed, "transfer->status = 1\n"), 3u) << printed;
  expect_clean_end();
}

// All four transfers of the ring fail in a row, so the streak reaches 4 and the device is marked
// lost before any buffer is delivered.
TEST_F(AsyncStreamTest, ErrorStreakAtTheLimitGivesUp) {
  for (int i = 0; i < 4; ++i) rx->queue_bulk(usbemu::BulkCompletion::error());
  rx->set_bulk_source(signal_source());
  rx->release_bulk(4);
  std::string printed;
  EXPECT_EQ(read(4, 0, &printed), LIBUSB_ERROR_NOT_FOUND);
  EXPECT_EQ(probe.buffer_count(), 0);
  EXPECT_EQ(dev->device_lost, 1);
  EXPECT_EQ(dev->error_streak, 4);
  EXPECT_EQ(count_of(printed, "transfer->status = 1\n"), 4u) << printed;
  expect_clean_end();
}

// Each read counts its own errors: after a read that gave up on 4 transfer errors, a new
// read whose first transfer stalls keeps streaming on the transfers left.
TEST_F(AsyncStreamTest, ANewReadStartsWithoutTheErrorsOfTheLastOne) {
  for (int i = 0; i < 4; ++i) rx->queue_bulk(usbemu::BulkCompletion::error());
  rx->release_bulk(4);
  EXPECT_EQ(read(4, 0), LIBUSB_ERROR_NOT_FOUND);
  ASSERT_EQ(dev->device_lost, 1);
  ASSERT_EQ(dev->error_streak, 4);

  // The queued stall is the only error of this read. Status 4 is LIBUSB_TRANSFER_STALL. The other
  // three transfers keep delivering.
  rx->queue_bulk(usbemu::BulkCompletion::stall());
  rx->set_bulk_source(signal_source());
  probe.cancel_after = 2;
  rx->release_bulk(3);
  std::string printed;
  // The return code is not checked here; only the counters and the print matter.
  read(4, 0, &printed);
  EXPECT_EQ(probe.buffer_count(), 2);
  // Both counters are back to zero although the previous read left 1 and 4, so each read resets
  // them when it starts.
  EXPECT_EQ(dev->device_lost, 0);
  EXPECT_EQ(dev->error_streak, 0);
  EXPECT_EQ(count_of(printed, "transfer->status = 4\n"), 1u) << printed;
  expect_clean_end();
}

TEST_F(AsyncStreamTest, LastTransferFailingAloneEndsTheStream) {
  // Two of three transfers fail, the third delivers (resetting the streak), then fails too:
  // with nothing left in flight the stream is given up as lost.
  rx->queue_bulk(usbemu::BulkCompletion::error());
  rx->queue_bulk(usbemu::BulkCompletion::error());
  rx->queue_bulk(usbemu::BulkCompletion::full());
  rx->queue_bulk(usbemu::BulkCompletion::error());
  rx->release_bulk(4);
  std::string printed;
  EXPECT_EQ(read(3, 0, &printed), LIBUSB_ERROR_NOT_FOUND);
  EXPECT_EQ(probe.buffer_count(), 1);
  EXPECT_EQ(dev->device_lost, 1);
  // The full completion reset the streak, so only the final error counts: 1, not 3.
  EXPECT_EQ(dev->error_streak, 1);
  expect_clean_end();
}

TEST_F(AsyncStreamTest, ShortCompletionsAreSkippedAndResubmitted) {
  // The two queued completions carry 1000 and 0 bytes, less than a full buffer. Neither reaches
  // the callback.
  rx->queue_bulk(usbemu::BulkCompletion::short_by(1000));
  rx->queue_bulk(usbemu::BulkCompletion::short_by(0));
  rx->set_bulk_source(signal_source());
  // The two skipped completions took sequences 0 and 1, so the first delivered buffer is sequence
  // 2.
  probe.expect_reference_from(dev, /*first=*/2);
  probe.cancel_after = 2;
  rx->release_bulk(4);
  std::string printed;
  EXPECT_EQ(read(2, 0, &printed), 0);
  EXPECT_EQ(printed.rfind("EE", 0), 0u) << printed;
  EXPECT_EQ(probe.mismatches, 0);
  for (uint32_t n : probe.sample_counts) EXPECT_EQ(n, 262144u);
  expect_clean_end();
}

TEST_F(AsyncStreamTest, NoSubmissionSucceedingReturnsItsError) {
  rx->unplug();
  std::string printed;
  // -4 is LIBUSB_ERROR_NO_DEVICE. The exact output has a single message, for transfer #0, and the
  // read returns that error.
  EXPECT_EQ(read(4, 0, &printed), LIBUSB_ERROR_NO_DEVICE);
  EXPECT_EQ(printed, "Failed to submit transfer #0, err -4\n");
  EXPECT_EQ(probe.buffer_count(), 0);
  expect_clean_end(/*device_present=*/false);
}

TEST_F(AsyncStreamTest, OtherModesAndFirmwareRefusedWhileReading) {
  rx->set_bulk_source(signal_source());
  int second_read = 0, sync_start = 0, firmware = 0;
  // These three calls run on the streaming thread while the read is active, so each must be
  // refused.
  probe.in_callback = [&](StreamProbe& p) {
    second_read = norva_rx_read_async(p.dev, &StreamProbe::callback, &p, 1, 0);
    sync_start = norva_rx_start_sync(p.dev, 0);
    firmware = norva_rx_read_firmware(p.dev, "/nonexistent/firmware.img", 0);
  };
  probe.cancel_after = 1;
  rx->release_bulk(1);
  EXPECT_EQ(read(2, 0), 0);
  EXPECT_EQ(second_read, NORVA_ERR_ASYNC_IN_SYNC);
  EXPECT_EQ(sync_start, NORVA_ERR_SYNC_IN_ASYNC);
  EXPECT_EQ(firmware, NORVA_ERR_UNSUPPORTED);
  // The refused synchronous start left sync mode off.
  EXPECT_EQ(dev->sync_active, 0);
  expect_clean_end();
}

TEST_F(AsyncStreamTest, OfTwoConcurrentStartsExactlyOneStreams) {
  rx->set_bulk_source(signal_source());
  probe.cancel_after = 1;
  std::mutex mutex;
  std::condition_variable finished;
  std::vector<int> results;
  auto start = [&] {
    const int rc = norva_rx_read_async(dev, &StreamProbe::callback, &probe, 2, 0);
    std::lock_guard<std::mutex> lock(mutex);
    results.push_back(rc);
    finished.notify_all();
  };
  std::thread first(start);
  std::thread second(start);
  {
    // The refused start returns at once; the other one waits for data.
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(
        finished.wait_for(lock, std::chrono::seconds(10), [&] { return !results.empty(); }));
    EXPECT_EQ(results[0], NORVA_ERR_ASYNC_IN_SYNC);
  }
  rx->release_bulk(1);
  first.join();
  second.join();
  ASSERT_EQ(results.size(), 2u);
  // After one URB is released, the winning read receives a buffer, cancels from the callback and
  // returns 0.
  EXPECT_EQ(results[1], 0);
  EXPECT_EQ(probe.buffer_count(), 1);
  expect_clean_end();
}

TEST_F(AsyncStreamTest, CancelWithNothingRunningChangesNothing) {
  EXPECT_EQ(norva_rx_cancel_async(dev), 0);
  EXPECT_EQ(dev->stream_state.load(), norva::STREAM_IDLE);
  EXPECT_EQ(dev->completion_flag.load(), 0);
  // Cancelling with nothing running sends no control request.
  EXPECT_TRUE(sent().empty());
}

TEST_F(AsyncStreamTest, ReadsFollowEachOtherOnOneRecord) {
  rx->set_bulk_source(signal_source());
  probe.cancel_after = 1;
  rx->release_bulk(1);
  EXPECT_EQ(read(2, 0), 0);
  expect_clean_end();
  // The probe's buffer count carries over between reads. With cancel_after set to 2, the first
  // buffer of the second read has index 1, so index + 1 = 2 and it cancels at once, giving 2
  // buffers in total.
  probe.cancel_after = 2;
  rx->release_bulk(1);
  EXPECT_EQ(read(2, 1024), 0);
  EXPECT_EQ(probe.buffer_count(), 2);
  expect_clean_end();
}

}  // namespace
