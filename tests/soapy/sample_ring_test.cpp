// The bounded ring between the library's callback and readStream: order, drops reported
// once at the gap (and a gap marked from upstream), out-of-order giving back, a failed
// producer, a consumer's own buffer filled directly, and a producer thread racing a consumer
// thread.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "sample_ring.h"

namespace norva::soapy {
namespace {

using Status = SampleRing::Status;
constexpr std::chrono::microseconds kNoWait{0};
constexpr std::chrono::seconds kLongWait{10};

// Publishes one slot holding `value` in its first byte and `elements` items.
bool push(SampleRing& ring, uint8_t value, size_t elements = 1) {
  uint8_t* slot = ring.begin_write(elements);
  if (slot == nullptr) return false;
  slot[0] = value;
  ring.publish(elements);
  return true;
}

// Takes the next slot, returns its first byte and gives it back.
int take(SampleRing& ring) {
  SampleRing::Chunk c;
  const Status s = ring.acquire(c, kNoWait);
  if (s == Status::kOverflow) return -1;
  if (s != Status::kData) return -2;
  const int value = ring.slot_data(c.slot)[0];
  ring.release(c.slot);
  return value;
}

TEST(SampleRing, HandsOutSlotsInOrderWithTheirElementCounts) {
  SampleRing ring(3, 8);
  ASSERT_TRUE(push(ring, 1, 5));
  ASSERT_TRUE(push(ring, 2, 8));
  SampleRing::Chunk a, b;
  ASSERT_EQ(ring.acquire(a, kNoWait), Status::kData);
  ASSERT_EQ(ring.acquire(b, kNoWait), Status::kData);
  EXPECT_EQ(ring.slot_data(a.slot)[0], 1);
  EXPECT_EQ(a.elements, 5u);
  EXPECT_EQ(ring.slot_data(b.slot)[0], 2);
  EXPECT_EQ(b.elements, 8u);
  EXPECT_EQ(ring.acquire(a, kNoWait), Status::kTimeout);
}

// A gap upstream of the ring (the channel thread's input ring dropped a buffer) is reported
// exactly where it was marked, once, and counted as a drop.
TEST(SampleRing, MarkedGapIsReportedOnceWhereItLies) {
  SampleRing ring(4, 8);
  ASSERT_TRUE(push(ring, 1));
  ring.mark_gap();
  ASSERT_TRUE(push(ring, 2));
  EXPECT_EQ(ring.dropped(), 1u);
  EXPECT_TRUE(ring.wait_for_drop(kNoWait));
  EXPECT_EQ(take(ring), 1);
  EXPECT_EQ(take(ring), -1);  // the gap
  EXPECT_EQ(take(ring), 2);
  EXPECT_EQ(take(ring), -2);  // nothing more: no second report
}

TEST(SampleRing, FullRingDropsAndReportsTheGapOnceWhereItLies) {
  SampleRing ring(2, 8);
  ASSERT_TRUE(push(ring, 1));
  ASSERT_TRUE(push(ring, 2));
  EXPECT_FALSE(push(ring, 3));  // full: dropped
  EXPECT_FALSE(push(ring, 4));
  EXPECT_EQ(ring.dropped(), 2u);
  EXPECT_EQ(take(ring), 1);  // what came before the gap first
  ASSERT_TRUE(push(ring, 5));
  EXPECT_EQ(take(ring), 2);
  EXPECT_EQ(take(ring), -1);  // the gap
  EXPECT_EQ(take(ring), 5);   // then what followed it, with no second report
  EXPECT_EQ(take(ring), -2);
}

TEST(SampleRing, SlotsReturnedOutOfOrderAreReusedOnlyWhenAllOlderOnesCameBack) {
  SampleRing ring(2, 8);
  ASSERT_TRUE(push(ring, 1));
  ASSERT_TRUE(push(ring, 2));
  SampleRing::Chunk a, b;
  ASSERT_EQ(ring.acquire(a, kNoWait), Status::kData);
  ASSERT_EQ(ring.acquire(b, kNoWait), Status::kData);
  ring.release(b.slot);
  EXPECT_FALSE(push(ring, 3));  // slot a still held: nothing free
  ring.release(a.slot);
  EXPECT_TRUE(push(ring, 4));
  EXPECT_TRUE(push(ring, 5));
  EXPECT_EQ(take(ring), -1);
  EXPECT_EQ(take(ring), 4);
  EXPECT_EQ(take(ring), 5);
}

TEST(SampleRing, FailedProducerEndsTheStreamAfterEverythingPublished) {
  SampleRing ring(4, 8);
  ASSERT_TRUE(push(ring, 7));
  ring.finish(true);
  EXPECT_EQ(take(ring), 7);
  SampleRing::Chunk c;
  EXPECT_EQ(ring.acquire(c, kLongWait), Status::kFailed);  // at once, not after the wait
  ring.reset();
  EXPECT_EQ(ring.acquire(c, kNoWait), Status::kTimeout);
}

TEST(SampleRing, ProducerAskedToStopIsNoFailure) {
  SampleRing ring(4, 8);
  ring.finish(false);
  SampleRing::Chunk c;
  EXPECT_EQ(ring.acquire(c, kNoWait), Status::kTimeout);
}

// Spins (bounded) until a consumer thread has offered its buffer.
bool wait_for_consumer(const SampleRing& ring) {
  const auto deadline = std::chrono::steady_clock::now() + kLongWait;
  while (!ring.consumer_waiting()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(SampleRing, WaitingConsumersBufferIsFilledDirectly) {
  SampleRing ring(2, 8);
  uint8_t own[8] = {};
  size_t got = 0;
  Status s = Status::kTimeout;
  std::thread consumer([&] {
    SampleRing::Chunk c;
    s = ring.acquire_or_receive(c, own, sizeof own, got, kLongWait);
  });
  ASSERT_TRUE(wait_for_consumer(ring));
  uint8_t* to = ring.begin_write(8);
  EXPECT_EQ(to, own);
  to[0] = 42;
  ring.publish(2);
  consumer.join();
  EXPECT_EQ(s, Status::kReceived);
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(own[0], 42);
  SampleRing::Chunk c;
  EXPECT_EQ(ring.acquire(c, kNoWait), Status::kTimeout);  // nothing went into the ring
}

TEST(SampleRing, BufferTooLargeForTheConsumersArrayGoesIntoTheRing) {
  SampleRing ring(2, 8);
  uint8_t own[4] = {};
  size_t got = 0;
  SampleRing::Chunk c;
  Status s = Status::kTimeout;
  std::thread consumer([&] { s = ring.acquire_or_receive(c, own, sizeof own, got, kLongWait); });
  ASSERT_TRUE(wait_for_consumer(ring));
  uint8_t* to = ring.begin_write(8);
  ASSERT_NE(to, own);
  to[0] = 7;
  ring.publish(2);
  consumer.join();
  ASSERT_EQ(s, Status::kData);
  EXPECT_EQ(ring.slot_data(c.slot)[0], 7);
}

TEST(SampleRing, OlderBuffersInTheRingComeBeforeAnOffer) {
  SampleRing ring(2, 8);
  ASSERT_TRUE(push(ring, 1));
  uint8_t own[8] = {};
  size_t got = 0;
  SampleRing::Chunk c;
  EXPECT_EQ(ring.acquire_or_receive(c, own, sizeof own, got, kNoWait), Status::kData);
  EXPECT_EQ(ring.slot_data(c.slot)[0], 1);
  EXPECT_EQ(ring.acquire_or_receive(c, own, sizeof own, got, kNoWait), Status::kTimeout);
}

TEST(SampleRing, WaitForDropReturnsOncePerNewDrop) {
  SampleRing ring(1, 8);
  EXPECT_FALSE(ring.wait_for_drop(kNoWait));
  ASSERT_TRUE(push(ring, 1));
  EXPECT_FALSE(push(ring, 2));
  EXPECT_TRUE(ring.wait_for_drop(kNoWait));
  EXPECT_FALSE(ring.wait_for_drop(kNoWait));
}

// A producer thread fills numbered slots as fast as it can while the consumer drains them:
// every slot arrives whole and in order, and gaps are reported exactly for the drops.
TEST(SampleRing, ProducerAndConsumerThreadsKeepOrderAndCountDrops) {
  constexpr uint32_t kBuffers = 20000;
  SampleRing ring(4, 64);
  std::thread producer([&] {
    for (uint32_t n = 0; n < kBuffers; ++n) {
      uint8_t* slot = ring.begin_write(64);
      if (slot == nullptr) continue;
      for (size_t i = 0; i < 64; i += 4) std::memcpy(slot + i, &n, 4);
      ring.publish(16);
    }
    ring.finish(true);
  });
  uint32_t received = 0;
  uint64_t gaps = 0;
  int64_t last = -1;
  uint8_t own[64];
  for (uint32_t turn = 0;; ++turn) {
    // Alternately as readStream takes buffers (offering its own array) and as the direct
    // buffer calls do.
    SampleRing::Chunk c;
    size_t got = 0;
    const Status s = turn % 2 ? ring.acquire_or_receive(c, own, sizeof own, got, kLongWait)
                              : ring.acquire(c, kLongWait);
    if (s == Status::kFailed) break;
    ASSERT_NE(s, Status::kTimeout);
    if (s == Status::kOverflow) {
      ++gaps;
      continue;
    }
    const uint8_t* data = s == Status::kReceived ? own : ring.slot_data(c.slot);
    ASSERT_EQ(s == Status::kReceived ? got : c.elements, 16u);
    uint32_t first = 0;
    std::memcpy(&first, data, 4);
    for (size_t i = 4; i < 64; i += 4) {
      uint32_t word = 0;
      std::memcpy(&word, data + i, 4);
      ASSERT_EQ(word, first);  // never a buffer overwritten while held
    }
    ASSERT_GT(static_cast<int64_t>(first), last);
    last = first;
    ++received;
    if (s == Status::kData) ring.release(c.slot);
  }
  producer.join();
  EXPECT_EQ(received + ring.dropped(), kBuffers);
  EXPECT_LE(gaps, ring.dropped());
  EXPECT_EQ(gaps == 0, ring.dropped() == 0);
}

}  // namespace
}  // namespace norva::soapy
