// Asynchronous streaming of the kestrel receiver through the emulated board: sizing in units
// of 4096 samples, exact conversion with flags, exchanged halves and scan tags, the scan
// position the callback sees, cancellation and closing from other threads, no delivery while
// cancelling, device loss, error streaks and the exclusion of the other modes.
#include <libusb.h>

#include <thread>

#include "kestrel_stream_probe.h"
#include "kestrel_usb.h"

using namespace norva_test;

namespace {

class KestrelAsyncTest : public KestrelUsbTest {
 protected:
  void SetUp() override {
    KestrelUsbTest::SetUp();
    open_and_clear();
    probe.dev = dev;
    rx->set_bulk_source(rx->kestrel().samples(kestrel_content_source()));
    // Bulk URBs complete only as a test allows, so what arrives during a cancel is fixed.
    rx->set_bulk_pacing(usbemu::BulkPacing::hold());
  }

  int read(uint32_t count, uint32_t length, std::string* printed = nullptr) {
    int rc = 0;
    std::string out = capture_stdout([&] {
      rc = norva_sdr_read_async(dev, &KestrelStreamProbe::callback, &probe, count, length);
    });
    if (printed != nullptr) *printed = out;
    return rc;
  }

  void expect_clean_end(bool device_present = true) {
    EXPECT_EQ(dev->stream_state.load(), norva_sdr::STREAM_IDLE);
    EXPECT_EQ(dev->completion_flag.load(), 0);
    EXPECT_EQ(dev->transfers, nullptr);
    EXPECT_EQ(dev->raw_buffers, nullptr);
    EXPECT_EQ(dev->float_buffer, nullptr);
    const usbemu::UrbCounts urbs = rx->bulk_counts();
    EXPECT_EQ(urbs.in_flight(), 0u) << "submitted " << urbs.submitted << " reaped " << urbs.reaped;
    if (device_present) {
      EXPECT_FALSE(board().streaming);
    }
  }

  KestrelStreamProbe probe;
};

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(KestrelAsyncTest, ScanningStreamDeliversExactBuffersAndTheirScanPositions) {
  const uint64_t list[4] = {100000000, 200000000, 300000000, 400000000};
  ASSERT_EQ(norva_sdr_start_scan(dev, list, 4), 0);
  rx->kestrel().set_marking(&varied_marks);
  dev->amplitude_average[0] = 1.0e9f;  // every read starts its averages from zero
  probe.expect_reference_from(dev, &varied_marks);
  probe.cancel_after = 6;
  rx->release_bulk(6);

  std::string printed;
  EXPECT_EQ(read(4, 0, &printed), 0);
  EXPECT_EQ(probe.buffer_count(), 6);
  EXPECT_EQ(probe.mismatches, 0);
  EXPECT_EQ(probe.scan_positions, (std::vector<int>{0, 1, 2, 3, 0, 1}));
  for (uint32_t n : probe.sample_counts) EXPECT_EQ(n, 65536u);
  for (norva_sdr_dev_t* d : probe.devices_seen) EXPECT_EQ(d, dev);
  EXPECT_EQ(printed.rfind("NORVA_RUNNING...\nNORVA_CANCELING...\n ~00000000", 0), 0u) << printed;
  EXPECT_EQ(norva_sdr_is_scanning(dev), 1);
  expect_clean_end();

  const auto log = sent();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[1], cmd(NORVA_SDR_CMD_RX_START, 16));
  EXPECT_EQ(log.back(), cmd(NORVA_SDR_CMD_RX_STOP));
  EXPECT_EQ(board().stream_units, 16);
}

struct SizingCase {
  uint32_t count;
  uint32_t length;
  uint32_t expected_count;
  uint32_t expected_units;
  bool scanning_kept;
};

class KestrelSizingTest : public KestrelAsyncTest,
                          public ::testing::WithParamInterface<SizingCase> {};

TEST_P(KestrelSizingTest, RingFollowsCountAndUnitRules) {
  const SizingCase c = GetParam();
  const uint64_t list[2] = {100000000, 200000000};
  ASSERT_EQ(norva_sdr_start_scan(dev, list, 2), 0);
  uint32_t seen_count = 0, seen_bytes = 0;
  probe.in_callback = [&](KestrelStreamProbe& p) {
    seen_count = p.dev->buffer_count;
    seen_bytes = p.dev->buffer_bytes;
  };
  probe.cancel_after = 1;
  rx->release_bulk(1);
  EXPECT_EQ(read(c.count, c.length), 0);
  EXPECT_EQ(seen_count, c.expected_count);
  EXPECT_EQ(dev->buffer_units, c.expected_units);
  EXPECT_EQ(seen_bytes, c.expected_units * 16384);
  ASSERT_EQ(probe.sample_counts.size(), 1u);
  EXPECT_EQ(probe.sample_counts[0], c.expected_units * 4096);
  EXPECT_EQ(norva_sdr_is_scanning(dev), c.scanning_kept ? 1 : 0);
  EXPECT_TRUE(board().scanning);  // the firmware was not told
  EXPECT_EQ(sent()[1], cmd(NORVA_SDR_CMD_RX_START, static_cast<uint16_t>(c.expected_units)));
  expect_clean_end();
}

INSTANTIATE_TEST_SUITE_P(
    Table, KestrelSizingTest,
    ::testing::Values(SizingCase{0, 0, 16, 16, true}, SizingCase{100, 8191, 64, 16, true},
                      SizingCase{5, 8192, 5, 2, false}, SizingCase{1, 12288, 1, 2, false},
                      SizingCase{2, 16384, 2, 4, false}, SizingCase{2, 100000, 2, 24, true}),
    [](const ::testing::TestParamInfo<SizingCase>& p) {
      return "count" + std::to_string(p.param.count) + "_length" + std::to_string(p.param.length);
    });

TEST_F(KestrelAsyncTest, NothingIsDeliveredWhileCancelling) {
  probe.in_callback = [&](KestrelStreamProbe& p) {
    norva_sdr_cancel_async(p.dev);
    // The next buffer completes while the cancel is under way: it must not arrive.
    rx->release_bulk(1);
    rx->wait_until([&] { return rx->bulk_counts().completed >= 2; });
  };
  rx->release_bulk(1);
  EXPECT_EQ(read(2, 0), 0);
  EXPECT_EQ(probe.buffer_count(), 1);
  EXPECT_GE(rx->bulk_counts().completed, 2u);
  expect_clean_end();
}

TEST_F(KestrelAsyncTest, CancelFromAnotherThread) {
  rx->kestrel().set_marking(&varied_marks);
  probe.expect_reference_from(dev, &varied_marks);
  rx->release_bulk(2);
  int rc = 1;
  std::thread reader([&] { rc = read(2, 0); });
  ASSERT_TRUE(probe.wait_for_buffers(2));
  EXPECT_EQ(norva_sdr_cancel_async(dev), 0);
  reader.join();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(probe.mismatches, 0);
  expect_clean_end();
}

TEST_F(KestrelAsyncTest, CloseFromAnotherThreadWhileReading) {
  rx->release_bulk(1);
  int rc = 1;
  std::thread reader(
      [&] { rc = norva_sdr_read_async(dev, &KestrelStreamProbe::callback, &probe, 2, 0); });
  ASSERT_TRUE(probe.wait_for_buffers(1));
  int close_rc = 1;
  capture_stdout([&] { close_rc = norva_sdr_close(dev); });
  reader.join();
  dev = nullptr;  // freed by close
  EXPECT_EQ(close_rc, 0);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(rx->wait_until([&] { return rx->open_handles() == 0; }));
  EXPECT_EQ(rx->bulk_counts().in_flight(), 0u);
  const auto log = sent();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], cmd(NORVA_SDR_CMD_RX_STOP));
  EXPECT_EQ(log.back(), cmd(NORVA_SDR_CMD_CLOSE));
}

TEST_F(KestrelAsyncTest, DeviceLostMidStreamEndsTheRead) {
  rx->queue_bulk(usbemu::BulkCompletion::full());
  rx->queue_bulk(usbemu::BulkCompletion::no_device());
  rx->release_bulk(2);
  std::string printed;
  EXPECT_LT(read(3, 0, &printed), 0);
  EXPECT_EQ(dev->device_lost, 1);
  EXPECT_EQ(probe.buffer_count(), 1);
  EXPECT_NE(printed.find("transfer->status = 5\n"), std::string::npos) << printed;
  expect_clean_end(/*device_present=*/false);
}

// A read that ended through 16 transfer errors, then a read whose first transfers stall:
// the new read counts its own errors and keeps streaming on the transfers left.
TEST_F(KestrelAsyncTest, ANewReadStartsWithoutTheErrorsOfTheLastOne) {
  for (int i = 0; i < 16; ++i) rx->queue_bulk(usbemu::BulkCompletion::error());
  rx->release_bulk(16);
  std::string printed;
  read(0, 0, &printed);
  EXPECT_EQ(count_of(printed, "transfer->status = 1\n"), 16u);
  ASSERT_EQ(dev->device_lost, 1);
  ASSERT_EQ(dev->error_streak, 16);

  rx->queue_bulk(usbemu::BulkCompletion::stall());
  rx->queue_bulk(usbemu::BulkCompletion::stall());
  probe.cancel_after = 2;
  rx->release_bulk(4);
  read(0, 0, &printed);
  EXPECT_EQ(probe.buffer_count(), 2);
  EXPECT_EQ(dev->device_lost, 0);
  EXPECT_EQ(count_of(printed, "transfer->status = 4\n"), 2u) << printed;
  expect_clean_end();
}

TEST_F(KestrelAsyncTest, ErrorStreakBelowTheRingSizeKeepsStreaming) {
  for (int i = 0; i < 3; ++i) rx->queue_bulk(usbemu::BulkCompletion::error());
  probe.cancel_after = 2;
  rx->release_bulk(5);
  read(4, 0);
  EXPECT_EQ(probe.buffer_count(), 2);
  EXPECT_EQ(dev->device_lost, 0);
  EXPECT_EQ(dev->error_streak, 0);
  expect_clean_end();
}

TEST_F(KestrelAsyncTest, OtherModesAndFirmwareRefusedWhileReadingButUserStorageWorks) {
  int second_read = 0, sync_start = 0, firmware = 0;
  probe.in_callback = [&](KestrelStreamProbe& p) {
    second_read = norva_sdr_read_async(p.dev, &KestrelStreamProbe::callback, &p, 1, 0);
    sync_start = norva_sdr_start_sync(p.dev, 0);
    firmware = norva_sdr_read_firmware(p.dev, "/nonexistent/firmware.img", 0);
  };
  rx->release_bulk(1);
  int rc = 1;
  std::thread reader([&] { rc = read(2, 0); });
  ASSERT_TRUE(probe.wait_for_buffers(1));
  // User storage is a single control transfer: another thread may use it during the read.
  uint8_t data[16] = {1, 2, 3};
  EXPECT_EQ(norva_sdr_write_user(dev, data, sizeof data), 0);
  EXPECT_EQ(norva_sdr_read_user(dev, data, sizeof data), 0);
  EXPECT_EQ(norva_sdr_cancel_async(dev), 0);
  reader.join();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(second_read, NORVA_SDR_ERR_ASYNC_IN_SYNC);
  EXPECT_EQ(sync_start, NORVA_SDR_ERR_SYNC_IN_ASYNC);
  EXPECT_EQ(firmware, NORVA_SDR_ERR_UNSUPPORTED);
  expect_clean_end();
}

// Settings and scanning are single control transfers that a host thread may make while
// another thread streams; the conversion picks up direct sampling and the scan flag per buffer.
TEST_F(KestrelAsyncTest, SettingsAndScanningFromAnotherThreadWhileStreaming) {
  rx->set_bulk_pacing(usbemu::BulkPacing::as_fast_as_possible());
  int rc = 1;
  std::thread reader([&] { rc = read(4, 0); });
  ASSERT_TRUE(probe.wait_for_buffers(1));
  const uint64_t list[2] = {100000000, 101000000};
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(norva_sdr_set_direct_sampling(dev, static_cast<uint32_t>(i % 2)), 0);
    EXPECT_EQ(norva_sdr_set_frequency(dev, 100e6 + i), 0);
    EXPECT_EQ(norva_sdr_set_vga_gain(dev, static_cast<uint32_t>(i)), 0);
    EXPECT_EQ(norva_sdr_start_scan(dev, list, 2), 0);
    EXPECT_GE(norva_sdr_get_scan_index(dev), -1);
    EXPECT_EQ(norva_sdr_stop_scan(dev), 0);
  }
  const int seen = probe.buffer_count();
  ASSERT_TRUE(probe.wait_for_buffers(seen + 2));
  EXPECT_EQ(norva_sdr_cancel_async(dev), 0);
  reader.join();
  // The source runs free, so the cancel may meet a transfer that completed but was not yet
  // handed back; the read then passes libusb's LIBUSB_ERROR_NOT_FOUND through.
  EXPECT_TRUE(rc == 0 || rc == LIBUSB_ERROR_NOT_FOUND) << rc;
  EXPECT_EQ(board().frequency_hz, 100000019u);
  EXPECT_EQ(board().vga_gain, 19);
  EXPECT_EQ(board().scan_stops, 20u);
  expect_clean_end();
}

TEST_F(KestrelAsyncTest, CancelWithNothingRunningChangesNothing) {
  EXPECT_EQ(norva_sdr_cancel_async(dev), 0);
  EXPECT_EQ(dev->stream_state.load(), norva_sdr::STREAM_IDLE);
  EXPECT_TRUE(sent().empty());
}

}  // namespace
