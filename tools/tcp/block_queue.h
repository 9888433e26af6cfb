// A fixed pool of sample blocks between the receiver's thread (producer) and the thread that
// sends to the client (consumer). Memory never grows: when every block waits to be sent, the
// producer's new block is dropped whole and counted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace norva_tcp {

struct DropCount {
  std::uint64_t blocks = 0;
  std::uint64_t bytes = 0;
};

class BlockQueue {
 public:
  BlockQueue(std::size_t block_count, std::size_t block_bytes);

  std::size_t block_bytes() const { return block_bytes_; }

  // Producer: copies `data` (at most block_bytes) into a free block and queues it. Returns
  // false, and counts the drop, when no block is free. Never blocks for long.
  bool push(std::span<const std::uint8_t> data);

  // Consumer: the oldest queued block, waiting up to `limit`; empty on time-out or when closed
  // and drained. The span stays valid until release().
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
  const std::size_t block_bytes_;
  std::vector<std::vector<std::uint8_t>> blocks_;
  std::vector<std::size_t> sizes_;
  std::vector<std::size_t> free_;
  std::deque<std::size_t> ready_;
  bool closed_ = false;
  DropCount dropped_;
  mutable std::mutex mutex_;
  std::condition_variable ready_cv_;
};

}  // namespace norva_tcp
