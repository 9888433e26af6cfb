// The send queue between the streaming thread and the client: a fixed pool, whole blocks
// dropped and counted when the client falls behind.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tools/tcp/block_queue.h"

namespace norva_tcp {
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

}  // namespace
}  // namespace norva_tcp
