// Synchronous streaming through the emulated receiver: the start/read/stop cycle, exact
// conversion of each read, byte counts that are not a multiple of 16, failed bulk reads and
// the exclusion of asynchronous reads while synchronous mode is on.
#include <libusb.h>

#include <cmath>
#include <limits>

#include "classic_usb.h"
#include "stream_probe.h"

using namespace norva_test;

namespace {

// Same board bit as in the asynchronous tests: set while idle, cleared while streaming.
constexpr uint16_t kStreamIdleBit = 0x1000;

// Unlike the asynchronous fixture, bulk completions are not held, so each synchronous read
// completes as soon as it is submitted.
class SyncStreamTest : public ClassicUsbTest {
 protected:
  void SetUp() override {
    ClassicUsbTest::SetUp();
    open_and_clear();
  }
};

TEST_F(SyncStreamTest, ReadAndStopBeforeStart) {
  float samples[8];
  int count = -1;
  // Reading before start is refused and leaves count untouched. Stopping without a start succeeds
  // and sends nothing.
  EXPECT_EQ(norva_rx_read_sync(dev, samples, &count), NORVA_ERR_SYNC_NOT_STARTED);
  EXPECT_EQ(count, -1);
  EXPECT_EQ(norva_rx_stop_sync(dev), 0);
  EXPECT_TRUE(sent().empty());
}

TEST_F(SyncStreamTest, StartReadStopConvertsEachReadExactly) {
  rx->set_bulk_source(signal_source());
  StreamProbe ref;
  ref.expect_reference_from(dev);
  ref.avg[0] = dev->amplitude_average[0];  // synchronous reads keep the averages going
  ref.avg[1] = dev->amplitude_average[1];

  // Length 1000 rounds down to 896 samples, or 3584 bytes, the same rule as the asynchronous ring.
  ASSERT_EQ(norva_rx_start_sync(dev, 1000), 0);
  EXPECT_EQ(dev->buffer_bytes, 3584u);
  EXPECT_EQ(dev->sync_active, 1);
  EXPECT_EQ(board().board_gpo & kStreamIdleBit, 0);
  EXPECT_TRUE(board().streaming);
  // A second start keeps the first buffer length.
  EXPECT_EQ(norva_rx_start_sync(dev, 0), 0);
  EXPECT_EQ(dev->buffer_bytes, 3584u);

  // Each sample becomes two floats, so 896 samples need 1792 floats.
  std::vector<float> samples(896 * 2);
  for (uint64_t i = 0; i < 3; ++i) {
    int count = 0;
    ASSERT_EQ(norva_rx_read_sync(dev, samples.data(), &count), 0);
    EXPECT_EQ(count, 896);
    // Regenerates source sequence i and compares the converted floats byte for byte.
    ref.check(samples.data(), 896, i);
  }
  // The count pointer may be null; the read still succeeds.
  EXPECT_EQ(norva_rx_read_sync(dev, samples.data(), nullptr), 0);
  EXPECT_EQ(ref.mismatches, 0);

  EXPECT_EQ(norva_rx_stop_sync(dev), 0);
  EXPECT_EQ(dev->sync_active, 0);
  EXPECT_EQ(dev->sync_buffer, nullptr);
  EXPECT_EQ(dev->board_gpo & kStreamIdleBit, kStreamIdleBit);
  EXPECT_EQ(board().board_gpo & kStreamIdleBit, kStreamIdleBit);
  EXPECT_EQ(rx->bulk_counts().in_flight(), 0u);

  // Start: stream on, bit 12 cleared. Stop: only bit 12 set again, no stream request.
  const auto log = sent();
  // Stop sends only the GPO word with bit 12 set again. There is no stream-off request.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], stream(true));
  EXPECT_EQ(log[1], gpo(static_cast<uint16_t>(dev->board_gpo & ~kStreamIdleBit)));
  EXPECT_EQ(log[2], gpo(dev->board_gpo));
}

// Expected results of a synchronous read that delivers fewer bytes than the buffer holds.
struct ShortReadCase {
  size_t delivered;    // bytes the receiver sends
  int expected_count;  // delivered / 4
  size_t converted;    // floats written: whole 16-byte blocks only
};

class SyncShortReadTest : public SyncStreamTest,
                          public ::testing::WithParamInterface<ShortReadCase> {};

TEST_P(SyncShortReadTest, ReportsAllSamplesButConvertsWholeBlocks) {
  const ShortReadCase c = GetParam();
  // The receiver answers the next bulk read with `delivered` bytes of the sequence 0 signal.
  rx->queue_bulk(usbemu::BulkCompletion::short_by(c.delivered), stream_data(0, c.delivered));
  // Length 128 gives a 512-byte buffer, room for 256 floats.
  ASSERT_EQ(norva_rx_start_sync(dev, 128), 0);
  // The NaN fill shows exactly which floats the read wrote.
  std::vector<float> samples(256, std::numeric_limits<float>::quiet_NaN());
  int count = -1;
  ASSERT_EQ(norva_rx_read_sync(dev, samples.data(), &count), 0);
  EXPECT_EQ(count, c.expected_count);
  for (size_t i = 0; i < samples.size(); ++i) {
    // Example: 500 bytes hold 31 whole 16-byte blocks, or 496 bytes. At two floats per 4 bytes,
    // that is 248 floats, while the count still reports 500 / 4 = 125 samples.
    EXPECT_EQ(std::isnan(samples[i]), i >= c.converted) << "float " << i;
  }
  EXPECT_EQ(norva_rx_stop_sync(dev), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, SyncShortReadTest,
                         ::testing::Values(ShortReadCase{512, 128, 256},
                                           ShortReadCase{500, 125, 248}, ShortReadCase{20, 5, 8},
                                           ShortReadCase{12, 3, 0}, ShortReadCase{0, 0, 0}),
                         [](const ::testing::TestParamInfo<ShortReadCase>& p) {
                           // Case names such as bytes500 identify a failing row.
                           return "bytes" + std::to_string(p.param.delivered);
                         });

TEST_F(SyncStreamTest, FailedBulkReadPassesTheLibusbCodeThrough) {
  rx->queue_bulk(usbemu::BulkCompletion::error());
  ASSERT_EQ(norva_rx_start_sync(dev, 256), 0);
  std::vector<float> samples(512, 5.0f);
  int count = -1;
  // The libusb error code is returned unchanged, and neither the count nor the sample buffer is
  // written.
  EXPECT_EQ(norva_rx_read_sync(dev, samples.data(), &count), LIBUSB_ERROR_IO);
  EXPECT_EQ(count, -1);
  for (float f : samples) ASSERT_EQ(f, 5.0f);
  EXPECT_EQ(norva_rx_stop_sync(dev), 0);
}

TEST_F(SyncStreamTest, AsyncReadRefusedWhileSyncModeIsOn) {
  ASSERT_EQ(norva_rx_start_sync(dev, 256), 0);
  // The log is cleared after start, so the check below sees only what the refused read sent.
  rx->clear_log();
  StreamProbe probe;
  EXPECT_EQ(norva_rx_read_async(dev, &StreamProbe::callback, &probe, 2, 0),
            NORVA_ERR_ASYNC_IN_SYNC);
  EXPECT_EQ(dev->sync_active, 1);
  // The refusal left the synchronous buffer as it was: 256 samples, or 1024 bytes, still
  // allocated.
  EXPECT_EQ(dev->buffer_bytes, 1024u);
  EXPECT_NE(dev->sync_buffer, nullptr);
  EXPECT_EQ(dev->stream_state.load(), norva::STREAM_IDLE);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(norva_rx_read_firmware(dev, "/nonexistent/firmware.img", 0), NORVA_ERR_UNSUPPORTED);
  EXPECT_EQ(norva_rx_stop_sync(dev), 0);
}

TEST_F(SyncStreamTest, BuffersCanBeSetUpAndReleasedByHand) {
  dev->buffer_count = 3;
  dev->buffer_bytes = 4096;
  ASSERT_EQ(norva_alloc_buffers(dev), 0);
  ASSERT_NE(dev->transfers, nullptr);
  ASSERT_NE(dev->raw_buffers, nullptr);
  // Raw buffers already there: refused.
  EXPECT_EQ(norva_alloc_buffers(dev), NORVA_ERR_NO_MEM);
  EXPECT_EQ(norva_free_buffers(dev), 0);
  EXPECT_EQ(dev->transfers, nullptr);
  EXPECT_EQ(dev->raw_buffers, nullptr);
  EXPECT_EQ(norva_free_buffers(dev), 0);
}

TEST_F(SyncStreamTest, ConversionEntryPointsWorkOnTheRecordState) {
  const auto& raw = stream_data(1, 8192);
  std::vector<unsigned char> copy(raw.begin(), raw.begin() + 8192);
  StreamProbe ref;
  ref.expect_reference_from(dev);
  ref.avg[0] = dev->amplitude_average[0];
  ref.avg[1] = dev->amplitude_average[1];
  std::vector<float> out(4096);
  // 8192 bytes are 2048 samples, written as 4096 floats.
  norva_rx_convert_samples(dev, copy.data(), 8192, out.data());
  // The probe's check regenerates sequence 1 and converts it with the plain reference.
  ref.check(out.data(), 2048, 1);
  EXPECT_EQ(ref.mismatches, 0);
  // After both conversions, the record's DC estimate and scale match the probe's copies.
  EXPECT_EQ(ref.dc[0], dev->dc_estimate[0]);
  EXPECT_EQ(ref.scale[1], dev->lane_scale[1]);

  const float before = dev->amplitude_average[0];
  // With 0 bytes measured, the average moves a thousandth of the way toward zero: a value of 2.0
  // becomes 1.998.
  norva_rx_calibrate(dev, copy.data(), 0);  // nothing measured: the average shrinks
  EXPECT_EQ(dev->amplitude_average[0], before + 0.001f * (0.0f - before));

  // A null record is ignored.
  norva_rx_convert_samples(nullptr, copy.data(), 8192, out.data());
  norva_rx_calibrate(nullptr, copy.data(), 8192);
}

}  // namespace
