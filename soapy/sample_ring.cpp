// The bounded sample ring: slot bookkeeping under one lock; slot contents are written and
// read outside it (a slot belongs to exactly one side between begin_write/publish and
// acquire/release, and the lock hand-over orders the accesses).
#include "sample_ring.h"

#include <stdexcept>

namespace norva::soapy {

SampleRing::SampleRing(size_t slot_count, size_t slot_bytes)
    : slot_bytes_(slot_bytes), storage_(new uint8_t[slot_count * slot_bytes]), slots_(slot_count) {
  if (slot_count == 0 || slot_bytes == 0) throw std::invalid_argument("empty sample ring");
}

uint8_t* SampleRing::begin_write(size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return nullptr;
  if (offer_ != nullptr && !offer_->taken && read_ == write_ && !gap_pending_ &&
      bytes <= offer_->capacity) {
    offer_->taken = true;
    writing_offer_ = true;
    return offer_->out;
  }
  if (write_ - free_ == slots_.size()) {
    ++dropped_;
    gap_pending_ = true;
    changed_.notify_all();
    return nullptr;
  }
  writing_ = true;
  return slot_data(write_ % slots_.size());
}

void SampleRing::publish(size_t elements) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (writing_offer_) {
    writing_offer_ = false;
    offer_->elements = elements;
    offer_->filled = true;
    changed_.notify_all();
    return;
  }
  if (!writing_) return;
  Slot& s = slots_[write_ % slots_.size()];
  s.elements = elements;
  s.gap_before = gap_pending_;
  s.handed_out = false;
  s.returned = false;
  gap_pending_ = false;
  writing_ = false;
  ++write_;
  changed_.notify_all();
}

void SampleRing::mark_gap() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return;
  ++dropped_;
  gap_pending_ = true;
  changed_.notify_all();
}

void SampleRing::finish(bool failed) {
  std::lock_guard<std::mutex> lock(mutex_);
  writing_ = false;
  if (writing_offer_) {  // a producer that ends between begin_write and publish
    writing_offer_ = false;
    offer_->filled = true;
  }
  failed_ = failed_ || failed;
  changed_.notify_all();
}

SampleRing::Status SampleRing::acquire(Chunk& chunk, std::chrono::microseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [&] { return ready(); })) return Status::kTimeout;
  return take(chunk);
}

SampleRing::Status SampleRing::acquire_or_receive(Chunk& chunk, uint8_t* out, size_t capacity,
                                                  size_t& received,
                                                  std::chrono::microseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (ready() || offer_ != nullptr) {
    if (!changed_.wait_for(lock, timeout, [&] { return ready(); })) return Status::kTimeout;
    return take(chunk);
  }
  Offer offer;
  offer.out = out;
  offer.capacity = capacity;
  offer_ = &offer;
  changed_.wait_for(lock, timeout, [&] { return offer.filled || ready(); });
  // Once the producer has taken the buffer, it is being written: wait for the end of that
  // copy (short), whatever the time-out, before the buffer goes back to the caller.
  if (offer.taken) changed_.wait(lock, [&] { return offer.filled; });
  if (offer_ == &offer) offer_ = nullptr;
  if (offer.filled) {
    received = offer.elements;
    return Status::kReceived;
  }
  return ready() ? take(chunk) : Status::kTimeout;
}

SampleRing::Status SampleRing::take(Chunk& chunk) {
  if (closed_) return Status::kFailed;
  if (read_ == write_) {
    // Everything published came out; a drop since then is the next thing to report.
    if (gap_pending_) {
      gap_pending_ = false;
      return Status::kOverflow;
    }
    return Status::kFailed;
  }
  Slot& s = slots_[read_ % slots_.size()];
  if (s.gap_before) {
    s.gap_before = false;
    return Status::kOverflow;
  }
  s.handed_out = true;
  chunk.slot = read_ % slots_.size();
  chunk.elements = s.elements;
  ++read_;
  return Status::kData;
}

void SampleRing::release(size_t slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (slot >= slots_.size() || !slots_[slot].handed_out) return;
  slots_[slot].handed_out = false;
  slots_[slot].returned = true;
  advance_free();
}

bool SampleRing::wait_for_drop(std::chrono::microseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [&] { return dropped_ > drops_reported_ || closed_; }) ||
      closed_) {
    return false;
  }
  drops_reported_ = dropped_;
  return true;
}

void SampleRing::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

bool SampleRing::closed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

void SampleRing::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  // What no consumer took goes; the slots consumers hold stay theirs until given back.
  for (; read_ < write_; ++read_) slots_[read_ % slots_.size()].returned = true;
  advance_free();
  writing_ = gap_pending_ = failed_ = writing_offer_ = false;
  drops_reported_ = dropped_;
  changed_.notify_all();
}

void SampleRing::advance_free() {
  while (free_ < read_ && slots_[free_ % slots_.size()].returned) {
    slots_[free_ % slots_.size()].returned = false;
    ++free_;
  }
}

uint64_t SampleRing::dropped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

bool SampleRing::consumer_waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return offer_ != nullptr && !offer_->taken;
}

}  // namespace norva::soapy
