// The shared streaming engine under a second policy shaped like the kestrel library's: its
// own record type, a callback that also receives the record, other start/stop commands and
// messages, the 0.0001 calibration factor, and no delivery while a cancel is under way.
// Runs against an emulated kestrel receiver (its firmware requests stall; the engine does
// not look at their results).
#include <gtest/gtest.h>
#include <libusb.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "completion_flag.h"
#include "sample_conversion.h"
#include "sample_words.h"
#include "stream_engine.h"
#include "sync_stream.h"
#include "usbemu/usbemu.h"

namespace {

using norva::common::StreamBookkeeping;

// Declared ahead because the callback type takes a pointer to the record, while the record in turn
// stores such a callback.
struct KestrelLikeRecord;
using KestrelLikeCallback = void (*)(float*, uint32_t, KestrelLikeRecord*, void*);

// The record the engine and the sync stream read and write through the policy. Its defaults mean
// no ring, no buffers and no stream (stream_state 0), with both lanes' DC estimate at mid-scale
// 8192, the level make_raw's words centre on.
struct KestrelLikeRecord {
  libusb_context* libusb_ctx = nullptr;
  libusb_device_handle* libusb_devh = nullptr;
  uint32_t buffer_count = 0;
  uint32_t buffer_bytes = 0;
  uint32_t buffer_units = 0;
  libusb_transfer** transfers = nullptr;
  uint8_t** raw_buffers = nullptr;
  int32_t error_streak = 0;
  int32_t device_lost = 0;
  int32_t direct_sampling = 0;
  KestrelLikeCallback sample_callback = nullptr;
  void* callback_context = nullptr;
  std::atomic<int32_t> stream_state{0};
  norva::common::CompletionFlag completion_flag;
  int32_t iq_order = 1;
  float dc_estimate[2] = {8192.0f, 8192.0f};
  float amplitude_average[2] = {0.0f, 0.0f};
  float lane_scale[2] = {norva::common::kFullScale, norva::common::kFullScale};
  float* float_buffer = nullptr;
  int32_t sync_active = 0;
  uint8_t* sync_buffer = nullptr;
  // Bit i of stream_book.in_flight marks transfer i as held by libusb; free_buffers consults it,
  // as the release test shows.
  StreamBookkeeping stream_book{};
};

// A vendor OUT request (bmRequestType 0x40: host to device, vendor, device recipient) with no data
// stage and a 300 ms timeout. Its result is dropped because the emulated firmware stalls it.
void command(KestrelLikeRecord& rec, uint16_t value, uint16_t index) {
  libusb_control_transfer(rec.libusb_devh, 0x40, 0xE1, value, index, nullptr, 0, 300);
}

// Static hooks through which StreamEngine and SyncStream obtain this library's sizing, commands,
// conversion, delivery and messages.
struct KestrelLikePolicy {
  using Record = KestrelLikeRecord;
  using Callback = KestrelLikeCallback;
  static constexpr int kErrNoMem = -3;
  static constexpr int kErrAsyncInSync = -5;
  static constexpr int kErrSyncInAsync = -6;
  static constexpr int kErrSyncNotStarted = -7;
  // False means a buffer completing after a cancel has begun is not passed to deliver; the first
  // test relies on this to see one buffer although two complete.
  static constexpr bool kDeliverWhileCanceling = false;

  // Units of 4096 samples, even, at least 2; below 8192 samples 16 units.
  static uint64_t size_buffers(Record& rec, uint32_t length) {
    // A unit is 4096 samples of 4 bytes (two 16-bit words), hence 16384 bytes. For example, 100000
    // gives 100000/4096 = 24, and &~1 keeps it even at 24, so 393216 bytes. 12288 gives 3, which
    // becomes 2. Anything under 8192 gets 16 units.
    rec.buffer_units = length < 8192 ? 16 : (length / 4096) & ~1u;
    return uint64_t{rec.buffer_units} * 16384;
  }
  // Value 2 starts the flow, with the unit count as wIndex; the first test expects index 24.
  static void start_flow(Record& rec) { command(rec, 2, static_cast<uint16_t>(rec.buffer_units)); }
  static void stop_flow(Record& rec) { command(rec, 3, 0); }
  static void flow_released(Record&) {}
  static void start_sync_flow(Record& rec) { start_flow(rec); }
  static void stop_sync_flow(Record& rec) { stop_flow(rec); }
  // Calibrates with the kestrel factor instead of the engine's default, starting from a conversion
  // state built from the record's lane estimates.
  static void convert(Record& rec, const void* raw, uint64_t bytes, float* out) {
    norva::common::ConversionState s = norva::common::conversion_state_of(rec);
    norva::common::convert(s, raw, bytes, out, norva::common::kKestrelCalibrationFactor);
  }
  static void convert_sync(Record& rec, unsigned char* raw, uint64_t bytes, float* out) {
    convert(rec, raw, bytes, out);
  }
  // Conversion lands in the record's float buffer. The count passed on is bytes/4, one sample per
  // even/odd word pair: 393216 bytes gives 98304 = 24 × 4096.
  static void deliver(Record& rec, unsigned char* raw, uint32_t bytes) {
    convert(rec, raw, bytes, rec.float_buffer);
    if (rec.sample_callback != nullptr) {
      rec.sample_callback(rec.float_buffer, bytes / 4, &rec, rec.callback_context);
    }
  }
  // The engine prints these exact texts; the first test matches the running, canceling and
  // cancel-flags prefix.
  static void print_submit_failed(int index, int code) {
    std::printf("Failed to submit transfer #%i, err %i\n", index, code);
  }
  static void print_running() { std::printf("NORVA_RUNNING...\n"); }
  static void print_canceling() { std::printf("NORVA_CANCELING...\n"); }
  static void print_cancel_flags(uint8_t flags) { std::printf(" ~%08x", flags); }
};

using Engine = norva::common::StreamEngine<KestrelLikePolicy>;
using Sync = norva::common::SyncStream<KestrelLikePolicy>;

class KestrelLikeEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rx = &bed.add_device(usbemu::kestrel_receiver());
    // With hold pacing no bulk transfer completes until release_bulk, so each test decides how
    // many buffers can arrive.
    rx->set_bulk_pacing(usbemu::BulkPacing::hold());
    rx->set_bulk_source([](uint64_t sequence, std::span<uint8_t> buffer) {
      // Every completed bulk transfer is filled with the signal pattern seeded by its sequence
      // number, so the conversion has realistic words to calibrate on.
      const auto raw = norva::test::make_raw(norva::test::Pattern::kSignal, buffer.size(),
                                             static_cast<uint32_t>(sequence));
      // The size check keeps memcpy away from an empty span; make_raw's buffer is one byte longer
      // than asked, so raw.data() is never null.
      if (!buffer.empty()) std::memcpy(buffer.data(), raw.data(), buffer.size());
      return usbemu::BulkCompletion::full();
    });
    ASSERT_EQ(libusb_init(&rec.libusb_ctx), 0);
    rec.libusb_devh = libusb_open_device_with_vid_pid(rec.libusb_ctx, 0x16D0, 0x132E);
    ASSERT_NE(rec.libusb_devh, nullptr);
    ASSERT_EQ(libusb_claim_interface(rec.libusb_devh, 0), 0);
  }
  void TearDown() override {
    if (rec.libusb_devh != nullptr) libusb_close(rec.libusb_devh);
    if (rec.libusb_ctx != nullptr) libusb_exit(rec.libusb_ctx);
  }

  usbemu::Testbed bed;
  usbemu::Device* rx = nullptr;
  KestrelLikeRecord rec;
};

struct Seen {
  usbemu::Device* rx = nullptr;
  int buffers = 0;
  uint32_t samples = 0;
  KestrelLikeRecord* record = nullptr;
};

// Records what arrived, then cancels from inside the callback and blocks until the emulator has
// completed a second transfer. That completion falls inside the cancel and, under this policy,
// must not reach the callback.
void on_buffer(float*, uint32_t count, KestrelLikeRecord* dev, void* ctx) {
  auto& seen = *static_cast<Seen*>(ctx);
  ++seen.buffers;
  seen.samples = count;
  seen.record = dev;
  Engine::cancel_async(*dev);
  // Let the next URB complete while the cancel is under way: it must not be delivered.
  seen.rx->wait_until([rx = seen.rx] { return rx->bulk_counts().completed >= 2; });
}

// Two bulk completions are released for a ring of two transfers with 100000 samples requested.
// Exactly one buffer must be delivered, sized by this policy's rule to 24 units. The vendor log
// must show start (value 2, index 24) then stop (value 3), and the stream state, ring and float
// buffer must all be reset.
TEST_F(KestrelLikeEngineTest, PolicyDecidesSizingCommandsMessagesAndDeliveryWhileCancelling) {
  Seen seen;
  seen.rx = rx;
  rx->release_bulk(2);
  testing::internal::CaptureStdout();
  const int rc = Engine::read_async(rec, &on_buffer, &seen, 2, 100000);
  const std::string printed = testing::internal::GetCapturedStdout();

  EXPECT_EQ(rc, 0);
  EXPECT_EQ(seen.buffers, 1);
  EXPECT_EQ(seen.record, &rec);
  EXPECT_EQ(rec.buffer_units, 24u);
  EXPECT_EQ(seen.samples, 24u * 4096);
  EXPECT_GE(rx->bulk_counts().completed, 2u);
  EXPECT_EQ(rx->bulk_counts().in_flight(), 0u);
  // rfind at position 0 tests for a prefix, since further cancel output may follow.
  EXPECT_EQ(printed.rfind("NORVA_RUNNING...\nNORVA_CANCELING...\n ~00000000", 0), 0u) << printed;
  // The calibration of the first buffer used this policy's smoothing factor.
  EXPECT_GT(rec.amplitude_average[0], 0.0f);

  const auto log = rx->vendor_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].setup.request, 0xE1);
  EXPECT_EQ(log[0].setup.value, 2);
  EXPECT_EQ(log[0].setup.index, 24);
  EXPECT_EQ(log[1].setup.value, 3);
  EXPECT_EQ(rec.stream_state.load(), 0);
  EXPECT_EQ(rec.transfers, nullptr);
  EXPECT_EQ(rec.float_buffer, nullptr);
}

// 8192 samples give 2 units, so 32768 bytes. One released completion is enough for a single read
// of 8192 samples; out holds twice that many floats.
TEST_F(KestrelLikeEngineTest, SyncModeUsesThePolicyCommands) {
  rx->release_bulk(1);
  ASSERT_EQ(Sync::start(rec, 8192), 0);
  EXPECT_EQ(rec.buffer_units, 2u);
  EXPECT_EQ(rec.buffer_bytes, 32768u);
  std::vector<float> out(16384);
  int count = 0;
  ASSERT_EQ(Sync::read(rec, out.data(), &count), 0);
  EXPECT_EQ(count, 8192);
  Sync::stop(rec);
  EXPECT_EQ(rec.sync_buffer, nullptr);
  const auto log = rx->vendor_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].setup.value, 2);
  EXPECT_EQ(log[0].setup.index, 2);
  EXPECT_EQ(log[1].setup.value, 3);
}

// A transfer still in flight belongs to libusb: releasing the ring leaves it (and the buffer
// it fills) alone instead of freeing it under libusb.
TEST(StreamEngineRelease, TransfersInFlightAreLeftToLibusb) {
  KestrelLikeRecord rec;
  rec.buffer_count = 3;
  rec.buffer_bytes = 64;
  // Three transfers of 64 bytes are allocated, and bit 1 then marks only the middle one as in
  // flight. After free_buffers both arrays are nulled, but that transfer and its buffer stay
  // allocated, so the test writes to them and releases them itself.
  ASSERT_EQ(Engine::alloc_buffers(rec), 0);
  libusb_transfer* busy = rec.transfers[1];
  uint8_t* busy_buffer = rec.raw_buffers[1];
  rec.stream_book.in_flight = uint64_t{1} << 1;
  Engine::free_buffers(rec);
  EXPECT_EQ(rec.transfers, nullptr);
  EXPECT_EQ(rec.raw_buffers, nullptr);
  // Still valid memory (AddressSanitizer would report a use after free here).
  busy->status = LIBUSB_TRANSFER_COMPLETED;
  busy_buffer[63] = 1;
  libusb_free_transfer(busy);
  std::free(busy_buffer);
}

// A count of 0 takes the default of 16; counts up to 64 are kept; larger ones are capped at 64.
TEST(StreamEngineRelease, RingSizeRules) {
  EXPECT_EQ(norva::common::ring_size(0), 16u);
  EXPECT_EQ(norva::common::ring_size(5), 5u);
  EXPECT_EQ(norva::common::ring_size(64), 64u);
  EXPECT_EQ(norva::common::ring_size(100), 64u);
}

}  // namespace
