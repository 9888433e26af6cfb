// The send queue between the streaming thread and the client: a fixed pool, whole blocks
// dropped and counted when the client falls behind.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tools/tcp/block_queue.h"

namespace norva::tcp {
namespace {

using namespace std::chrono_literals;

TEST(BlockQueue, FullPoolDropsWholeBlocksAndCountsThem) {
  BlockQueue q(3, 8);
  const std::vector<std::uint8_t> block = {1, 2, 3, 4, 5, 6, 7, 8};
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(q.push(block));
  EXPECT_FALSE(q.push(block));
  EXPECT_FALSE(q.push(std::span(block).first(6)));
  EXPECT_EQ(q.dropped().blocks, 2u);
  EXPECT_EQ(q.dropped().bytes, 14u);

  auto first = q.pop(0ms);
  ASSERT_TRUE(first);
  EXPECT_EQ(std::vector(first->data.begin(), first->data.end()), block);
  q.release(first->index);
  EXPECT_TRUE(q.push(std::span(block).first(2)));  // the released block is free again
  EXPECT_EQ(q.dropped().blocks, 2u);

  q.reset();
  EXPECT_EQ(q.dropped().blocks, 0u);
  EXPECT_FALSE(q.pop(0ms));
}

TEST(BlockQueue, OrderIsKeptAndCloseWakesTheConsumer) {
  BlockQueue q(4, 1);
  for (std::uint8_t i = 0; i < 4; ++i) q.push(std::span(&i, 1));
  for (std::uint8_t i = 0; i < 4; ++i) {
    auto b = q.pop(0ms);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->data[0], i);
    q.release(b->index);
  }
  std::thread closer([&] { q.close(); });
  EXPECT_FALSE(q.pop(60s));  // returns at close, long before the limit
  closer.join();
  std::uint8_t x = 9;
  EXPECT_FALSE(q.push(std::span(&x, 1)));
  EXPECT_EQ(q.dropped().blocks, 0u);  // refused after close, not counted as a drop
}

// A client that takes nothing for longer than the idle limit while the pool is full: what waits
// is dropped and nothing is queued until it takes a block again, so it then finds the whole
// pool free. Within the limit only the new block is dropped.
TEST(BlockQueue, ClientThatTakesNothingFindsThePoolFreeWhenItReadsAgain) {
  std::uint8_t v = 0;
  // Pushes v, v + 1, ... until a push is refused (that one is dropped and counted).
  const auto fill = [&](BlockQueue& q) {
    while (q.push(std::span(&v, 1))) ++v;
  };

  BlockQueue patient(3, 1, 60s);
  fill(patient);  // 0, 1, 2 wait
  auto sending = patient.pop(0ms);
  ASSERT_TRUE(sending);
  fill(patient);  // the pool is full: 1 and 2 wait, 0 is being sent
  EXPECT_EQ(patient.dropped().blocks, 2u);
  patient.release(sending->index);
  for (int expected : {1, 2}) {  // the waiting blocks were kept
    auto b = patient.pop(0ms);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->data[0], expected);
    patient.release(b->index);
  }

  v = 0;
  BlockQueue q(3, 1, 1ms);
  fill(q);
  sending = q.pop(0ms);
  ASSERT_TRUE(sending);
  std::this_thread::sleep_for(5ms);  // the client takes nothing for longer than the limit
  EXPECT_FALSE(q.push(std::span(&v, 1)));
  EXPECT_EQ(q.dropped().blocks, 4u);  // at the fill, then the two waiting and the new one
  EXPECT_FALSE(q.pop(0ms));
  EXPECT_FALSE(q.push(std::span(&v, 1)));  // still nothing taken: nothing is queued
  EXPECT_EQ(q.dropped().blocks, 5u);
  q.release(sending->index);  // the client took the block it was sent
  v = 7;
  fill(q);  // the whole pool: 7, 8, 9
  EXPECT_EQ(q.dropped().blocks, 6u);
  auto next = q.pop(0ms);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->data[0], 7);
}

}  // namespace
}  // namespace norva::tcp
