// The receive stream's closing while other threads are inside its consumer calls, against a
// receiver whose read runs until cancelled and delivers nothing (so every consumer call
// waits): each call is woken and returns an error at once, and the stream ends its read only
// after every call has left.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "rx_stream.h"
#include "stub_adapter.h"

namespace norva::soapy {
namespace {

using std::chrono::steady_clock;

constexpr std::chrono::seconds kLongWait{120};  // a consumer call's own time-out
constexpr std::chrono::seconds kPrompt{30};     // far below it, generous for a busy machine

// A read that blocks until cancelled; like the libraries, a cancel before the read has
// started is ignored.
class IdleAdapter final : public layertest::StubAdapter {
 public:
  int read_async(receivers::BufferCallback, void*, uint32_t, uint32_t) override {
    std::unique_lock<std::mutex> lock(mutex_);
    reading_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return cancelled_; });
    reading_ = cancelled_ = false;
    ++reads_ended_;
    return 0;
  }
  int cancel_async() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (reading_) {
      cancelled_ = true;
      changed_.notify_all();
    }
    return 0;
  }
  int reads_ended() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_ended_;
  }
  // Until the stream's reader is inside the read: a close before that never starts the read.
  bool wait_reading(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return reading_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reading_ = false;
  bool cancelled_ = false;
  int reads_ended_ = 0;
};

struct ConsumerCall {
  const char* name;
  std::function<RxStream::Result(RxStream&)> call;
};

void PrintTo(const ConsumerCall& c, std::ostream* os) { *os << c.name; }

const ConsumerCall kCalls[] = {
    {"read",
     [](RxStream& s) {
       std::vector<float> out(2 * 256);
       size_t copied = 0;
       return s.read(out.data(), 256, kLongWait, copied);
     }},
    {"acquire",
     [](RxStream& s) {
       size_t slot = 0;
       const void* data = nullptr;
       size_t elements = 0;
       return s.acquire(kLongWait, slot, data, elements);
     }},
    {"wait_for_drop", [](RxStream& s) { return s.wait_for_drop(kLongWait); }},
};

class CloseDuringCall : public testing::TestWithParam<ConsumerCall> {};

TEST_P(CloseDuringCall, WakesTheCallerWaitsForItThenEndsTheRead) {
  auto owned = std::make_unique<IdleAdapter>();
  IdleAdapter& adapter = *owned;
  receivers::Receiver rx(std::move(owned), receivers::Selection{});
  StreamConfig config;
  config.buffer_length = 256;
  config.ring_slots = 2;
  RxStream stream(rx, config, nullptr);
  stream.activate();
  ASSERT_TRUE(adapter.wait_reading(kPrompt));

  std::atomic<bool> entered{false};
  RxStream::Result result = RxStream::Result::kData;
  steady_clock::duration waited{};
  std::thread consumer([&] {
    StreamUse use(stream);
    ASSERT_TRUE(use.entered());
    entered = true;
    const auto start = steady_clock::now();
    result = GetParam().call(stream);
    waited = steady_clock::now() - start;
  });
  // Until the consumer is inside its call; whether it already waits or is about to, closing
  // must wake it.
  const auto limit = steady_clock::now() + kPrompt;
  while (!entered && steady_clock::now() < limit) std::this_thread::yield();
  ASSERT_TRUE(entered);

  stream.close();
  consumer.join();
  EXPECT_EQ(result, RxStream::Result::kFailed);
  EXPECT_LT(waited, kPrompt);
  EXPECT_EQ(adapter.reads_ended(), 1);
  StreamUse late(stream);
  EXPECT_FALSE(late.entered());
}

INSTANTIATE_TEST_SUITE_P(Calls, CloseDuringCall, testing::ValuesIn(kCalls),
                         [](const testing::TestParamInfo<ConsumerCall>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
}  // namespace norva::soapy
