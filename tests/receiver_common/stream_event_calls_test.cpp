// Each library's asynchronous read over the libusb stand-in: exactly the event-handling
// calls that the read loop, its cancellation pass and a cancel from another thread are to
// make (stream_event_calls.h). Built once per library (NORVA_EVENT_CALLS_KESTREL selects
// libnorva_sdr). The stand-in is single-threaded; "another thread" acts between two
// event-handling calls, as a host thread does while the reader is not inside libusb.
#include <gtest/gtest.h>

#include "device_record.h"
#include "stream_event_calls.h"

#ifdef NORVA_EVENT_CALLS_KESTREL
#include "norva_sdr.h"
#define LIBRARY_TEST(name) TEST_F(KestrelStreamEventCalls, name)
#else
#include "norva.h"
#define LIBRARY_TEST(name) TEST_F(ClassicStreamEventCalls, name)
#endif

namespace {

#ifdef NORVA_EVENT_CALLS_KESTREL
using Device = norva_sdr_dev_t;
constexpr auto kKind = usb_standin::DeviceKind::kKestrel;
constexpr auto open_device = norva_sdr_open;
constexpr auto close_device = norva_sdr_close;
constexpr auto cancel = norva_sdr_cancel_async;
constexpr uint32_t kLength = 8192;  // two units of 4096 samples
#else
using Device = norva_dev_t;
constexpr auto kKind = usb_standin::DeviceKind::kClassic;
constexpr auto open_device = norva_rx_open;
constexpr auto close_device = norva_rx_close;
constexpr auto cancel = norva_rx_cancel_async;
constexpr uint32_t kLength = 128;
#endif

struct Reader {
  Device* dev;
  bool cancel_at_first = false;
  int buffers = 0;
};

void count_buffer(void* context) {
  auto& reader = *static_cast<Reader*>(context);
  if (++reader.buffers == 1 && reader.cancel_at_first) cancel(reader.dev);
}

#ifdef NORVA_EVENT_CALLS_KESTREL
void on_samples(float*, uint32_t, norva_sdr_dev_t*, void* context) { count_buffer(context); }
int read_async(Reader& reader) {
  return norva_sdr_read_async(reader.dev, on_samples, &reader, 2, kLength);
}
#else
void on_samples(float*, uint32_t, void* context) { count_buffer(context); }
int read_async(Reader& reader) {
  return norva_rx_read_async(reader.dev, on_samples, &reader, 2, kLength);
}
#endif

class StreamEventCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    usb_standin::begin_session(nullptr, 0, kKind);
    ASSERT_EQ(open_device(&dev, 0), 0);
  }
  void TearDown() override {
    usb_standin::disarm_host_action();
    if (dev != nullptr) {
      EXPECT_EQ(close_device(dev), 0);
    }
    EXPECT_TRUE(usb_standin::books().all_returned());
  }
  const int* flag() { return dev->completion_flag.for_libusb(); }

  Device* dev = nullptr;
};
using ClassicStreamEventCalls = StreamEventCalls;
using KestrelStreamEventCalls = StreamEventCalls;

LIBRARY_TEST(CancelFromTheCallback) {
  Reader reader{dev, true};
  EXPECT_EQ(read_async(reader), 0);
  EXPECT_EQ(norva::test::event_calls_made(flag()), norva::test::kCancelledFromTheCallback);
  EXPECT_EQ(reader.buffers, 1);
}

LIBRARY_TEST(CancelFromAnotherThread) {
  Reader reader{dev};
  usb_standin::arm_host_action(3, [this] { EXPECT_EQ(cancel(dev), 0); });
  EXPECT_EQ(read_async(reader), 0);
  EXPECT_EQ(norva::test::event_calls_made(flag()), norva::test::kCancelledFromAnotherThread);
  EXPECT_EQ(reader.buffers, 2);
}

}  // namespace
