/*
 * Hands fixed-size sample blocks from one producer to one consumer by index. push takes an index
 * from free_, fills that block and appends it to ready_; pop hands out the oldest ready index, and
 * release returns it to free_. sending_ and taken_at_ track the consumer, and push uses them to
 * decide when to enter discarding_.
 */
#include "tools/tcp/block_queue.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace norva::tcp {

BlockQueue::BlockQueue(std::size_t block_count, std::size_t block_bytes,
                       std::chrono::milliseconds idle_limit)
    : block_bytes_(block_bytes),
      idle_limit_(idle_limit),
      blocks_(block_count),
      sizes_(block_count, 0) {
  reset();
}

void BlockQueue::drop_waiting_blocks() {
  for (std::size_t index : ready_) {
    ++dropped_.blocks;
    dropped_.bytes += sizes_[index];
    free_.push_back(index);
  }
  ready_.clear();
}

bool BlockQueue::push(std::span<const std::uint8_t> data) noexcept {
  const std::size_t n = std::min(data.size(), block_bytes_);
  std::unique_lock lock(mutex_);
  if (closed_) return false;
  // Discarding starts only while the consumer holds a block it popped longer than idle_limit_ ago;
  // a full pool with no block popped out does not trigger it.
  if (free_.empty() && !discarding_ && sending_ && Clock::now() - taken_at_ > idle_limit_) {
    discarding_ = true;
    drop_waiting_blocks();
  }
  if (free_.empty() || discarding_) {
    ++dropped_.blocks;
    dropped_.bytes += n;
    return false;
  }
  const std::size_t index = free_.back();
  free_.pop_back();
  // Allocate and copy outside the lock: the block belongs to the producer until it is queued.
  lock.unlock();
  if (!blocks_[index]) blocks_[index].reset(new (std::nothrow) std::uint8_t[block_bytes_]);
  const bool have_block = blocks_[index] != nullptr;
  if (have_block) std::memcpy(blocks_[index].get(), data.data(), n);
  // sizes_ is written outside the lock too, because the index is in neither list, so no other
  // thread reads that entry.
  sizes_[index] = n;
  lock.lock();
  if (!have_block) {
    free_.push_back(index);
    ++dropped_.blocks;
    dropped_.bytes += n;
    return false;
  }
  ready_.push_back(index);
  lock.unlock();
  ready_cv_.notify_one();
  return true;
}

std::optional<BlockQueue::Ready> BlockQueue::pop(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // After close, queued blocks are still handed out until ready_ is empty.
  ready_cv_.wait_for(lock, limit, [&] { return closed_ || !ready_.empty(); });
  if (ready_.empty()) return std::nullopt;
  const std::size_t index = ready_.front();
  ready_.pop_front();
  sending_ = true;
  taken_at_ = Clock::now();
  return Ready{index, std::span<const std::uint8_t>(blocks_[index].get(), sizes_[index])};
}

void BlockQueue::release(std::size_t index) {
  std::lock_guard lock(mutex_);
  free_.push_back(index);
  sending_ = false;
  taken_at_ = Clock::now();
  discarding_ = false;  // the client takes data again
}

void BlockQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_cv_.notify_all();
}

void BlockQueue::reset() {
  std::lock_guard lock(mutex_);
  ready_.clear();
  free_.clear();
  // push takes from the back, so the lowest indices are reused first and only as many blocks get
  // allocated as are ever waiting at once.
  for (std::size_t i = blocks_.size(); i-- > 0;) free_.push_back(i);  // block 0 first
  closed_ = false;
  sending_ = false;
  discarding_ = false;
  taken_at_ = Clock::now();
  dropped_ = {};
}

DropCount BlockQueue::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

}  // namespace norva::tcp
