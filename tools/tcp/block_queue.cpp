#include "tools/tcp/block_queue.h"

#include <algorithm>
#include <cstring>

namespace norva_tcp {

BlockQueue::BlockQueue(std::size_t block_count, std::size_t block_bytes)
    : block_bytes_(block_bytes),
      blocks_(block_count, std::vector<std::uint8_t>(block_bytes)),
      sizes_(block_count, 0) {
  reset();
}

bool BlockQueue::push(std::span<const std::uint8_t> data) {
  std::size_t n = std::min(data.size(), block_bytes_);
  std::unique_lock lock(mutex_);
  if (closed_) return false;
  if (free_.empty()) {
    ++dropped_.blocks;
    dropped_.bytes += n;
    return false;
  }
  std::size_t index = free_.back();
  free_.pop_back();
  // Copy outside the lock: the block belongs to the producer until it is queued.
  lock.unlock();
  std::memcpy(blocks_[index].data(), data.data(), n);
  sizes_[index] = n;
  lock.lock();
  ready_.push_back(index);
  lock.unlock();
  ready_cv_.notify_one();
  return true;
}

std::optional<BlockQueue::Ready> BlockQueue::pop(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  ready_cv_.wait_for(lock, limit, [&] { return closed_ || !ready_.empty(); });
  if (ready_.empty()) return std::nullopt;
  std::size_t index = ready_.front();
  ready_.pop_front();
  return Ready{index, std::span<const std::uint8_t>(blocks_[index].data(), sizes_[index])};
}

void BlockQueue::release(std::size_t index) {
  std::lock_guard lock(mutex_);
  free_.push_back(index);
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
  for (std::size_t i = 0; i < blocks_.size(); ++i) free_.push_back(i);
  closed_ = false;
  dropped_ = {};
}

DropCount BlockQueue::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

}  // namespace norva_tcp
