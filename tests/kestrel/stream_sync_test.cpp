// Synchronous streaming of the kestrel receiver: the start/read/stop cycle with its commands,
// exact conversion of each read with flags and tags, short reads of exchanged halves, failed
// bulk reads and the exclusion of the other modes.
#include <libusb.h>

#include "kestrel_stream_probe.h"
#include "kestrel_usb.h"

using namespace norva_test;

namespace {

class KestrelSyncTest : public KestrelUsbTest {
 protected:
  void SetUp() override {
    KestrelUsbTest::SetUp();
    open_and_clear();
  }
};

TEST_F(KestrelSyncTest, ReadAndStopBeforeStart) {
  float samples[8];
  int count = -1;
  EXPECT_EQ(norva_sdr_read_sync(dev, samples, &count), NORVA_SDR_ERR_SYNC_NOT_STARTED);
  EXPECT_EQ(count, -1);
  EXPECT_EQ(norva_sdr_stop_sync(dev), 0);
  EXPECT_TRUE(sent().empty());
}

TEST_F(KestrelSyncTest, StartReadStopConvertsEachReadExactly) {
  const uint64_t list[3] = {1, 2, 3};
  ASSERT_EQ(norva_sdr_start_scan(dev, list, 3), 0);
  rx->set_bulk_source(rx->kestrel().samples(kestrel_content_source()));
  rx->kestrel().set_marking(&varied_marks);

  ASSERT_EQ(norva_sdr_start_sync(dev, 16384), 0);
  EXPECT_EQ(dev->buffer_units, 4u);
  EXPECT_EQ(dev->buffer_bytes, 65536u);
  EXPECT_EQ(dev->sync_active, 1);
  EXPECT_EQ(norva_sdr_is_scanning(dev), 0);  // fewer than 16 units
  EXPECT_TRUE(board().streaming);
  EXPECT_EQ(norva_sdr_start_sync(dev, 0), 0);  // a second start keeps the first length
  EXPECT_EQ(dev->buffer_units, 4u);

  // Scanning again (the record only: the firmware still scans), so tags are handled.
  ASSERT_EQ(norva_sdr_start_scan(dev, list, 3), 0);
  KestrelReference ref = KestrelReference::of(*dev);
  std::vector<float> samples(16384 * 2), expected(16384 * 2);
  for (uint64_t i = 0; i < 4; ++i) {
    int count = 0;
    ASSERT_EQ(norva_sdr_read_sync(dev, samples.data(), &count), 0);
    EXPECT_EQ(count, 16384);
    ref.convert_all(kestrel_sent(i, 65536, &varied_marks), expected.data());
    EXPECT_EQ(std::memcmp(samples.data(), expected.data(), samples.size() * sizeof(float)), 0)
        << "read " << i;
    EXPECT_EQ(norva_sdr_get_scan_index(dev), static_cast<int>(i % 4));
  }

  // The other modes are refused meanwhile; user storage still works.
  EXPECT_EQ(norva_sdr_read_async(dev, &KestrelStreamProbe::callback, nullptr, 1, 0),
            NORVA_SDR_ERR_ASYNC_IN_SYNC);
  EXPECT_EQ(norva_sdr_write_firmware(dev, "/nonexistent/image.bin", 0), NORVA_SDR_ERR_UNSUPPORTED);
  uint8_t data[4] = {9, 8, 7, 6};
  EXPECT_EQ(norva_sdr_write_user(dev, data, 4), 0);

  EXPECT_EQ(norva_sdr_stop_sync(dev), 0);
  EXPECT_EQ(dev->sync_active, 0);
  EXPECT_EQ(dev->sync_buffer, nullptr);
  EXPECT_FALSE(board().streaming);
  const auto log = sent();
  EXPECT_EQ(log[1], cmd(NORVA_SDR_CMD_RX_START, 4));
  EXPECT_EQ(log.back(), cmd(NORVA_SDR_CMD_RX_STOP));
}

TEST_F(KestrelSyncTest, ShortReadOfExchangedHalvesConvertsWholeChunksOnly) {
  usbemu::KestrelBufferMarks marks;
  marks.exchanged = true;
  std::vector<uint8_t> data = kestrel_content(0, 50000);
  usbemu::apply_kestrel_marks(marks, data);
  rx->queue_bulk(usbemu::BulkCompletion::short_by(50000), data);

  ASSERT_EQ(norva_sdr_start_sync(dev, 0), 0);
  KestrelReference ref = KestrelReference::of(*dev);
  std::vector<float> samples(65536 * 2, -3.0f), expected(65536 * 2, -3.0f);
  int count = 0;
  ASSERT_EQ(norva_sdr_read_sync(dev, samples.data(), &count), 0);
  EXPECT_EQ(count, 12500);
  ref.convert_all(data, expected.data());
  EXPECT_EQ(std::memcmp(samples.data(), expected.data(), samples.size() * sizeof(float)), 0);
  EXPECT_EQ(samples[16384], -3.0f);  // beyond the one whole 32768-byte chunk
  EXPECT_NE(samples[16383], -3.0f);
}

TEST_F(KestrelSyncTest, FailedBulkReadPassesTheLibusbCodeThrough) {
  rx->queue_bulk(usbemu::BulkCompletion::stall());
  ASSERT_EQ(norva_sdr_start_sync(dev, 8192), 0);
  std::vector<float> samples(8192 * 2);
  int count = -1;
  EXPECT_EQ(norva_sdr_read_sync(dev, samples.data(), &count), LIBUSB_ERROR_PIPE);
  EXPECT_EQ(count, -1);
  EXPECT_EQ(norva_sdr_stop_sync(dev), 0);
}

}  // namespace
