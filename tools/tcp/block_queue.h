// A bounded pool of sample blocks between the receiver's thread (producer) and the thread that
// sends to the client (consumer). Memory never grows past the pool: when every block waits to
// be sent, the producer's new block is dropped whole and counted.
//
// A client that takes nothing at all for a while (GQRX reads nothing between connecting and
// the start of its DSP, for as long as its user waits) would leave the pool full of old
// samples, and a client that then reads at the stream's own pace never empties it again: every
// later pause in its reading would cost samples. So once the pool is full while the send in
// progress has waited for longer than the idle limit, the waiting blocks are dropped too and
// nothing is queued until the client takes data again; it then starts with the whole pool
// free for its pauses.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace norva::tcp {

struct DropCount {
  std::uint64_t blocks = 0;
  std::uint64_t bytes = 0;
};

class BlockQueue {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kDefaultIdleLimit{1000};

  // Blocks are allocated when first needed, so a pool that a client never fills costs
  // little memory.
  BlockQueue(std::size_t block_count, std::size_t block_bytes,
             std::chrono::milliseconds idle_limit = kDefaultIdleLimit);

  std::size_t block_bytes() const { return block_bytes_; }

  // Producer: copies `data` (at most block_bytes) into a free block and queues it. Returns
  // false, and counts the drop, when no block is free (or none can be allocated), or while
  // the client takes nothing (see above). Never blocks for long, never throws.
  bool push(std::span<const std::uint8_t> data) noexcept;

  // Consumer: the oldest queued block, waiting up to `limit`; empty on time-out or when closed
  // and drained. The span stays valid until release(), which also tells that the client has
  // taken the block.
  struct Ready {
    std::size_t index;
    std::span<const std::uint8_t> data;
  };
  std::optional<Ready> pop(std::chrono::milliseconds limit);
  void release(std::size_t index);

  // Wakes a waiting consumer; later pushes are refused without counting.
  void close();
  // Empties the queue and reopens it (for the next client); the drop count restarts.
  void reset();

  DropCount dropped() const;

 private:
  void drop_waiting_blocks();  // with mutex_ held

  const std::size_t block_bytes_;
  const std::chrono::milliseconds idle_limit_;
  std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;  // empty until first used
  std::vector<std::size_t> sizes_;
  std::vector<std::size_t> free_;
  std::deque<std::size_t> ready_;
  bool closed_ = false;
  bool sending_ = false;        // the consumer holds a block it has not released
  Clock::time_point taken_at_;  // when the consumer last popped or released a block
  bool discarding_ = false;     // the client takes nothing: nothing is queued
  DropCount dropped_;
  mutable std::mutex mutex_;
  std::condition_variable ready_cv_;
};

}  // namespace norva::tcp
