// The layer's stream and cancel over a library stand-in: a cancel takes whenever it comes, no
// buffer follows it, and a sink's exception never crosses the library's callback.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "fake_adapter.h"
#include "receiver.h"

namespace {

using layertest::FakeAdapter;
using norva::receivers::FunctionSink;
using norva::receivers::Kind;
using norva::receivers::Receiver;

struct Fixture {
  Fixture() {
    auto owned = std::make_unique<FakeAdapter>();
    fake = owned.get();
    receiver = std::make_unique<Receiver>(std::move(owned), norva::receivers::Selection{});
  }
  FakeAdapter* fake;
  std::unique_ptr<Receiver> receiver;
  std::atomic<int> buffers{0};
  FunctionSink counting{[this](const float*, std::uint32_t) { ++buffers; }};
};

TEST(LayerStream, CancelBeforeTheStreamIsEnteredEndsItWithoutReading) {
  Fixture f;
  f.receiver->begin_stream();  // as a caller does before handing stream() to a thread
  f.receiver->cancel();
  EXPECT_EQ(f.receiver->stream(f.counting), 0);
  EXPECT_EQ(f.fake->reads(), 0);
  EXPECT_EQ(f.buffers, 0);
}

// The cancel arrives while the library's read is still starting. A library that ignores it
// then still delivers: the layer applies its latched cancel at the first buffer. One whose
// read delivers nothing latches it itself (the layer does not poll).
class CancelWhileStarting : public testing::TestWithParam<bool> {};

TEST_P(CancelWhileStarting, IsTakenOnceTheReadRunsAndNoBufferFollows) {
  Fixture f;
  f.fake->set_silent(GetParam());
  f.fake->set_latching(GetParam());
  f.fake->hold_start(true);
  int result = -1;
  std::thread reader([&] { result = f.receiver->stream(f.counting); });
  ASSERT_TRUE(f.fake->wait_state(FakeAdapter::State::kStarting));
  std::atomic<bool> cancel_returned{false};
  std::thread canceller([&] {
    f.receiver->cancel();
    cancel_returned = true;
  });
  ASSERT_TRUE(f.fake->wait_ignored_cancel());
  EXPECT_FALSE(cancel_returned);  // the cancel has not been taken yet
  f.fake->hold_start(false);
  canceller.join();
  reader.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(f.fake->state(), FakeAdapter::State::kIdle);
  EXPECT_EQ(f.buffers, 0);
}

INSTANTIATE_TEST_SUITE_P(Receiver, CancelWhileStarting, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) {
                           return i.param ? "Silent" : "Delivering";
                         });

TEST(LayerStream, CancelFromInsideTheSinkEndsTheStreamAfterThatBuffer) {
  Fixture f;
  int seen = 0;
  FunctionSink sink([&](const float*, std::uint32_t) {
    if (++seen == 3) f.receiver->cancel();
  });
  EXPECT_EQ(f.receiver->stream(sink), 0);
  EXPECT_EQ(seen, 3);
}

TEST(LayerStream, CancelWithNoStreamInProgressLeavesTheNextStreamAlone) {
  Fixture f;
  f.receiver->cancel();  // e.g. a stop repeated after the stream had already ended
  int seen = 0;
  FunctionSink sink([&](const float*, std::uint32_t) {
    if (++seen == 2) f.receiver->cancel();
  });
  EXPECT_EQ(f.receiver->stream(sink), 0);
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(f.fake->reads(), 1);
}

TEST(LayerStream, SinkExceptionIsRethrownAfterTheReadNeverThroughTheCallback) {
  Fixture f;
  FunctionSink throwing([](const float*, std::uint32_t) { throw std::runtime_error("sink full"); });
  try {
    f.receiver->stream(throwing);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "sink full");
  }
  // The read ended normally: every callback returned to the library, and it is idle.
  EXPECT_EQ(f.fake->state(), FakeAdapter::State::kIdle);
  EXPECT_GE(f.fake->callbacks_entered(), 1);
  EXPECT_EQ(f.fake->callbacks_returned(), f.fake->callbacks_entered());
  // The next stream starts clean.
  int seen = 0;
  FunctionSink sink([&](const float*, std::uint32_t) {
    if (++seen == 1) f.receiver->cancel();
  });
  EXPECT_EQ(f.receiver->stream(sink), 0);
  EXPECT_EQ(seen, 1);
}

// A library may run the callback on a thread waiting in a setter: a sink that cancels from
// there must not wait for the read, which cannot end while that sink runs.
TEST(LayerStream, CancelFromASinkRunOnASetterThreadEndsTheStream) {
  Fixture f;
  f.fake->set_silent(true);  // only the setter delivers
  f.fake->deliver_in_setter(true);
  std::atomic<int> seen{0};
  FunctionSink cancelling([&](const float*, std::uint32_t) {
    ++seen;
    f.receiver->cancel();
  });
  int result = -1;
  std::thread reader([&] { result = f.receiver->stream(cancelling); });
  ASSERT_TRUE(f.fake->wait_state(FakeAdapter::State::kRunning));
  double actual = 0;
  EXPECT_EQ(f.receiver->set_frequency(100e6, actual), 0);  // the sink runs and cancels here
  reader.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(f.fake->state(), FakeAdapter::State::kIdle);
}

// Streams one after another, each cancelled from another thread once it has delivered a few
// buffers: a cancel ends its own stream only, never the one begun after it.
TEST(LayerStream, BackToBackStreamsEachEndOnlyByTheirOwnCancel) {
  constexpr int kStreams = 300;
  constexpr int kBuffersBeforeCancel = 3;
  Fixture f;
  std::mutex mutex;
  std::condition_variable changed;
  int ready = -1;  // the stream that has delivered enough to be cancelled
  bool finished = false;
  std::thread canceller([&] {
    for (int i = 0; i < kStreams; ++i) {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return ready >= i || finished; });
      if (finished) return;
      lock.unlock();
      f.receiver->cancel();
    }
  });
  for (int i = 0; i < kStreams; ++i) {
    int seen = 0;
    FunctionSink sink([&](const float*, std::uint32_t) {
      if (++seen != kBuffersBeforeCancel) return;
      std::lock_guard lock(mutex);
      ready = i;
      changed.notify_all();
    });
    EXPECT_EQ(f.receiver->stream(sink), 0);
    if (seen < kBuffersBeforeCancel) {
      ADD_FAILURE() << "stream " << i << " was cancelled after " << seen << " buffers";
      break;
    }
  }
  {
    std::lock_guard lock(mutex);
    finished = true;
    changed.notify_all();
  }
  canceller.join();
}

}  // namespace
