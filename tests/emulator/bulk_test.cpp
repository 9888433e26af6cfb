// The bulk IN endpoint 0x81 through libusb: synchronous reads, asynchronous streams with
// scripted statuses, pacing, holding, cancellation, device loss, the idle event loop, and
// buffers due far off that a cancel, device loss or teardown must not wait for.
#include "libusb_session.h"

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <thread>

namespace {

using usbemu::BulkCompletion;
using usbemu::BulkPacing;

constexpr unsigned kBulkTimeoutMs = 5000;  // a bound only: the emulation answers at once

uint16_t word_at(const unsigned char* p, size_t i) {
  return static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8));
}

TEST(UsbemuBulk, SynchronousReadsFollowTheScriptThenTheSource) {
  usbemu::Testbed bed;
  usbemu::Device& rx = bed.add_device(usbemu::classic_receiver());
  rx.queue_bulk(BulkCompletion::full(), {1, 2, 3, 4});
  rx.queue_bulk(BulkCompletion::short_by(10));
  rx.queue_bulk(BulkCompletion::error());
  rx.queue_bulk(BulkCompletion::stall());
  rx.queue_bulk({-EOVERFLOW, std::nullopt});
  LibusbSession usb;
  libusb_device_handle* h = usb.open_claimed(rx);

  struct Step {
    int result;
    int transferred;
  } steps[] = {
      {0, 64}, {0, 10}, {LIBUSB_ERROR_IO, 0}, {LIBUSB_ERROR_PIPE, 0}, {LIBUSB_ERROR_OVERFLOW, 0}};
  unsigned char buf[64];
  for (const Step& s : steps) {
    int transferred = -1;
    EXPECT_EQ(libusb_bulk_transfer(h, 0x81, buf, sizeof buf, &transferred, kBulkTimeoutMs),
              s.result);
    EXPECT_EQ(transferred, s.transferred);
    if (&s == &steps[0]) {
      EXPECT_EQ(buf[3], 4);
    }
  }

  rx.set_bulk_source(usbemu::counting_source());
  for (int first : {0, 32}) {
    int transferred = 0;
    ASSERT_EQ(libusb_bulk_transfer(h, 0x81, buf, sizeof buf, &transferred, kBulkTimeoutMs), 0);
    ASSERT_EQ(transferred, 64);
    EXPECT_EQ(word_at(buf, 0), first);
    EXPECT_EQ(word_at(buf, 31), first + 31);
  }
  const usbemu::UrbCounts c = rx.bulk_counts();
  EXPECT_EQ(c.submitted, 7u);
  EXPECT_EQ(c.reaped, 7u);
  EXPECT_EQ(c.in_flight(), 0u);
}

TEST(UsbemuBulk, SeveralReceiversStreamIndependently) {
  usbemu::Testbed bed;
  usbemu::Device& a = bed.add_device(usbemu::classic_receiver("A"));
  usbemu::Device& b = bed.add_device(usbemu::classic_receiver("B"));
  a.set_bulk_source([](uint64_t, std::span<uint8_t> buf) {
    std::fill(buf.begin(), buf.end(), uint8_t{0xAA});
    return BulkCompletion::full();
  });
  b.set_bulk_source([](uint64_t seq, std::span<uint8_t> buf) {
    std::fill(buf.begin(), buf.end(), static_cast<uint8_t>(seq));
    return BulkCompletion::short_by(8);
  });
  LibusbSession usb;
  libusb_device_handle* ha = usb.open_claimed(a);
  libusb_device_handle* hb = usb.open_claimed(b);
  unsigned char buf[32];
  for (int round = 0; round < 3; ++round) {
    int got = 0;
    ASSERT_EQ(libusb_bulk_transfer(ha, 0x81, buf, sizeof buf, &got, kBulkTimeoutMs), 0);
    EXPECT_EQ(got, 32);
    EXPECT_EQ(buf[31], 0xAA);
    ASSERT_EQ(libusb_bulk_transfer(hb, 0x81, buf, sizeof buf, &got, kBulkTimeoutMs), 0);
    EXPECT_EQ(got, 8);
    EXPECT_EQ(buf[0], round);
  }
  EXPECT_EQ(a.bulk_counts().reaped, 3u);
  EXPECT_EQ(b.bulk_counts().reaped, 3u);
  EXPECT_TRUE(a.vendor_log().empty());
}

// A ring of transfers that resubmit themselves until told to stop.
struct Ring {
  static constexpr int kTransfers = 4;
  static constexpr int kBytes = 16384;

  libusb_device_handle* handle = nullptr;
  libusb_transfer* transfers[kTransfers] = {};
  unsigned char buffers[kTransfers][kBytes] = {};
  std::atomic<int> delivered{0};
  std::atomic<bool> stop{false};
  int in_flight = 0;  // event thread only
  std::vector<int> statuses;
  std::vector<int> lengths;
  uint16_t next_word = 0;
  bool in_order = true;

  static void LIBUSB_CALL on_done(libusb_transfer* t) {
    auto* ring = static_cast<Ring*>(t->user_data);
    --ring->in_flight;
    ring->statuses.push_back(t->status);
    ring->lengths.push_back(t->actual_length);
    if (t->status == LIBUSB_TRANSFER_COMPLETED && t->actual_length == kBytes) {
      if (word_at(t->buffer, 0) != ring->next_word) ring->in_order = false;
      ring->next_word = static_cast<uint16_t>(word_at(t->buffer, kBytes / 2 - 1) + 1);
      ++ring->delivered;
    }
    if (t->status != LIBUSB_TRANSFER_CANCELLED && !ring->stop && libusb_submit_transfer(t) == 0) {
      ++ring->in_flight;
    }
  }

  void start(libusb_device_handle* h) {
    handle = h;
    for (int i = 0; i < kTransfers; ++i) {
      transfers[i] = libusb_alloc_transfer(0);
      libusb_fill_bulk_transfer(transfers[i], h, 0x81, buffers[i], kBytes, on_done, this, 0);
      ASSERT_EQ(libusb_submit_transfer(transfers[i]), 0);
      ++in_flight;
    }
  }

  // Runs the event loop until `done` holds; gives up after ten seconds.
  template <class Pred>
  bool run_until(libusb_context* ctx, Pred done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < limit) {
      timeval tv{0, 100000};
      libusb_handle_events_timeout_completed(ctx, &tv, nullptr);
    }
    return done();
  }

  // Cancels what is in flight and waits until every transfer has come back.
  void drain(libusb_context* ctx) {
    stop = true;
    for (libusb_transfer* t : transfers) libusb_cancel_transfer(t);
    EXPECT_TRUE(run_until(ctx, [this] { return in_flight == 0; }));
  }

  ~Ring() {
    for (libusb_transfer* t : transfers) libusb_free_transfer(t);
  }
};

TEST(UsbemuBulk, PacedStreamStallsResumesAndCancelsCleanly) {
  usbemu::Testbed bed;
  usbemu::Device& rx = bed.add_device(usbemu::classic_receiver());
  rx.set_bulk_source(usbemu::counting_source());
  rx.set_bulk_pacing(BulkPacing::every(std::chrono::microseconds(500)));
  LibusbSession usb;
  auto ring = std::make_unique<Ring>();
  ring->start(usb.open_claimed(rx));
  auto all_pending = [&] { return rx.bulk_counts().pending == Ring::kTransfers; };

  EXPECT_TRUE(ring->run_until(usb.ctx(), [&] { return ring->delivered >= 20; }));
  // The stream stalls: once the ring has resubmitted everything, nothing comes back ...
  rx.pause_bulk();
  EXPECT_TRUE(ring->run_until(usb.ctx(), all_pending));
  const int stalled_at = ring->delivered;
  // ... and resumes where it stopped.
  rx.resume_bulk();
  EXPECT_TRUE(ring->run_until(usb.ctx(), [&] { return ring->delivered >= stalled_at + 10; }));

  rx.pause_bulk();
  EXPECT_TRUE(ring->run_until(usb.ctx(), all_pending));
  ring->drain(usb.ctx());
  EXPECT_TRUE(ring->in_order);
  const usbemu::UrbCounts c = rx.bulk_counts();
  EXPECT_EQ(c.discarded, 4u);
  EXPECT_EQ(c.pending, 0u);
  EXPECT_EQ(c.in_flight(), 0u);
  EXPECT_EQ(c.submitted, c.completed + c.discarded);
}

TEST(UsbemuBulk, AsynchronousStatusesFollowTheScript) {
  usbemu::Testbed bed;
  usbemu::Device& rx = bed.add_device(usbemu::classic_receiver());
  rx.queue_bulk(BulkCompletion::full());
  rx.queue_bulk(BulkCompletion::short_by(100));
  rx.queue_bulk(BulkCompletion::error());
  rx.queue_bulk(BulkCompletion::stall());
  rx.queue_bulk(BulkCompletion::no_device());
  LibusbSession usb;
  auto ring = std::make_unique<Ring>();
  ring->start(usb.open_claimed(rx));
  // The no-device completion loses the device: everything else in flight ends with it.
  EXPECT_TRUE(ring->run_until(usb.ctx(), [&] { return ring->in_flight == 0; }));
  ASSERT_GE(ring->statuses.size(), 5u);
  const std::vector<int> first(ring->statuses.begin(), ring->statuses.begin() + 5);
  EXPECT_EQ(first, (std::vector<int>{LIBUSB_TRANSFER_COMPLETED, LIBUSB_TRANSFER_COMPLETED,
                                     LIBUSB_TRANSFER_ERROR, LIBUSB_TRANSFER_STALL,
                                     LIBUSB_TRANSFER_NO_DEVICE}));
  EXPECT_EQ(ring->lengths[1], 100);
  for (size_t i = 5; i < ring->statuses.size(); ++i) {
    EXPECT_EQ(ring->statuses[i], LIBUSB_TRANSFER_NO_DEVICE);
  }
  EXPECT_TRUE(rx.unplugged());
  EXPECT_EQ(rx.bulk_counts().in_flight(), 0u);
}

TEST(UsbemuBulk, HoldCompletesOnlyWhatIsReleased) {
  usbemu::Testbed bed;
  usbemu::Device& rx = bed.add_device(usbemu::classic_receiver());
  rx.set_bulk_source(usbemu::counting_source());
  rx.set_bulk_pacing(BulkPacing::hold());
  LibusbSession usb;
  auto ring = std::make_unique<Ring>();
  ring->stop = true;  // no resubmission: the four transfers are all there is
  ring->start(usb.open_claimed(rx));
  EXPECT_TRUE(rx.wait_until([&] { return rx.bulk_counts().pending == 4; }));

  rx.release_bulk(2);
  EXPECT_TRUE(ring->run_until(usb.ctx(), [&] { return ring->delivered == 2; }));
  EXPECT_EQ(rx.bulk_counts().pending, 2u);

  // Paused, released completions wait; resumed, they go out.
  rx.pause_bulk();
  rx.release_bulk(1);
  EXPECT_EQ(rx.bulk_counts().pending, 2u);
  rx.resume_bulk();
  EXPECT_TRUE(ring->run_until(usb.ctx(), [&] { return ring->delivered == 3; }));

  ring->drain(usb.ctx());
  const usbemu::UrbCounts c = rx.bulk_counts();
  EXPECT_EQ(c.completed, 3u);
  EXPECT_EQ(c.discarded, 1u);
  EXPECT_EQ(c.in_flight(), 0u);
}

TEST(UsbemuBulk, DeviceLostFromAnotherThreadEndsTheStream) {
  usbemu::Testbed bed;
  usbemu::Device& rx = bed.add_device(usbemu::classic_receiver());
  rx.set_bulk_source(usbemu::counting_source());
  rx.set_bulk_pacing(BulkPacing::hold());
  LibusbSession usb;
  auto ring = std::make_unique<Ring>();
  libusb_device_handle* h = usb.open_claimed(rx);
  ring->start(h);
  // Another thread lets eight buffers through, waits until the ring has resubmitted them
  // all, and pulls the plug while four transfers are pending.
  std::thread unplugger([&] {
    rx.release_bulk(8);
    EXPECT_TRUE(rx.wait_until([&] {
      const usbemu::UrbCounts c = rx.bulk_counts();
      return c.reaped == 8 && c.pending == 4;
    }));
    rx.unplug();
  });
  EXPECT_TRUE(ring->run_until(usb.ctx(), [&] { return ring->in_flight == 0; }));
  unplugger.join();
  EXPECT_EQ(ring->delivered, 8);
  ASSERT_EQ(ring->statuses.size(), 12u);
  for (size_t i = 8; i < 12; ++i) EXPECT_EQ(ring->statuses[i], LIBUSB_TRANSFER_NO_DEVICE);
  EXPECT_EQ(libusb_submit_transfer(ring->transfers[0]), LIBUSB_ERROR_NO_DEVICE);
  unsigned char buf[8];
  EXPECT_EQ(libusb_control_transfer(h, 0xC0, 0xE8, 0, 0, buf, 8, 300), LIBUSB_ERROR_NO_DEVICE);
  EXPECT_EQ(rx.bulk_counts().in_flight(), 0u);
}

// A source that keeps time (a signal at 1 sample/s, say) and has a buffer due in an hour.
struct DueInAnHour {
  std::atomic<int> entered{0};
  std::atomic<int> cut_short{0};

  usbemu::BulkSource source() {
    return [this](uint64_t, std::span<uint8_t>) {
      ++entered;
      if (!usbemu::wait_until_due(std::chrono::steady_clock::now() + std::chrono::hours(1))) {
        ++cut_short;
      }
      return BulkCompletion::full();
    };
  }
};

TEST(UsbemuBulk, ACancelOrAnUnplugEndsTheWaitForABufferDueInAnHour) {
  for (const bool unplug : {false, true}) {
    SCOPED_TRACE(unplug ? "unplug" : "cancel");
    DueInAnHour due;  // outlives the Testbed, whose pacer calls it
    usbemu::Testbed bed;
    usbemu::Device& rx = bed.add_device(usbemu::classic_receiver());
    rx.set_bulk_source(due.source());
    LibusbSession usb;
    auto ring = std::make_unique<Ring>();
    ring->stop = true;
    ring->start(usb.open_claimed(rx));
    ASSERT_TRUE(rx.wait_until([&] { return due.entered == 1; }));
    if (unplug) {
      rx.unplug();
      EXPECT_TRUE(ring->run_until(usb.ctx(), [&] { return ring->in_flight == 0; }));
    } else {
      ring->drain(usb.ctx());
    }
    // The pacer may start on the next transfer before its cancel arrives: each is cut short.
    EXPECT_EQ(due.cut_short, due.entered);
    const int expected = unplug ? LIBUSB_TRANSFER_NO_DEVICE : LIBUSB_TRANSFER_CANCELLED;
    EXPECT_EQ(ring->statuses, std::vector<int>(Ring::kTransfers, expected));
    EXPECT_EQ(rx.bulk_counts().in_flight(), 0u);
  }
}

TEST(UsbemuBulk, TeardownDoesNotWaitForABufferDueInAnHour) {
  DueInAnHour due;
  auto bed = std::make_unique<usbemu::Testbed>();
  usbemu::Device& rx = bed->add_device(usbemu::classic_receiver());
  rx.set_bulk_source(due.source());
  // A host that submits a read and is gone without reaping it, as a program killed mid-stream:
  // plain usbdevfs calls on the device node (libusb would not close with a transfer pending).
  const int fd = ::open(rx.devnode().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::vector<unsigned char> buffer(4096);
  usbdevfs_urb urb{};
  urb.type = USBDEVFS_URB_TYPE_BULK;
  urb.endpoint = usbemu::kBulkInEndpoint;
  urb.buffer = buffer.data();
  urb.buffer_length = static_cast<int>(buffer.size());
  ASSERT_EQ(::ioctl(fd, USBDEVFS_SUBMITURB, &urb), 0);
  ASSERT_TRUE(rx.wait_until([&] { return due.entered == 1; }));
  ::close(fd);

  const auto start = std::chrono::steady_clock::now();
  bed.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(due.cut_short, 1);
}

double process_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

TEST(UsbemuBulk, IdleEventLoopCostsNoCpu) {
  usbemu::Testbed bed;
  usbemu::Device& rx = bed.add_device(usbemu::classic_receiver());
  rx.set_bulk_pacing(BulkPacing::hold());
  LibusbSession usb;
  auto ring = std::make_unique<Ring>();
  ring->start(usb.open_claimed(rx));
  // Four transfers pending and nothing to reap: a spinning loop would burn the whole
  // 300 ms in poll() and REAPURBNDELAY round trips.
  const double before = process_cpu_ms();
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < end) {
    timeval tv{0, 50000};
    libusb_handle_events_timeout_completed(usb.ctx(), &tv, nullptr);
  }
  EXPECT_LT(process_cpu_ms() - before, 60.0);
  EXPECT_EQ(ring->delivered, 0);
  ring->drain(usb.ctx());
}

}  // namespace
