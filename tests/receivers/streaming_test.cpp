// The layer's stream and cancel over a library stand-in: a cancel takes whenever it comes, no
// buffer follows it, and a sink's exception never crosses the library's callback.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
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

// The cancel arrives while the library's read is still starting, when the library ignores it;
// the layer must still end the stream, whether buffers then flow or none ever comes.
class CancelWhileStarting : public testing::TestWithParam<bool> {};

TEST_P(CancelWhileStarting, IsTakenOnceTheReadRunsAndNoBufferFollows) {
  Fixture f;
  f.fake->set_silent(GetParam());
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

}  // namespace
