// The bulk IN endpoint: scripted completions, the buffer source and the pacer thread that
// completes pending URBs at the chosen pace.
#include "device_impl.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace usbemu {

namespace {
// The device whose pacer runs on this thread: wait_until_due() waits on its state.
thread_local Device::Impl* pacing_device = nullptr;
}  // namespace

// Off a pacer thread this just sleeps and reports true; on one it returns false as soon as the
// current delivery is cut short, so a slow source can give up early.
bool wait_until_due(std::chrono::steady_clock::time_point deadline) {
  if (pacing_device == nullptr) {
    std::this_thread::sleep_until(deadline);
    return true;
  }
  return pacing_device->wait_in_delivery(deadline);
}

// With no URB in delivery only stopping and device loss count; otherwise a discard or a closed fd
// of that URB also cuts it short.
bool Device::Impl::delivery_cut_short() const {
  return stopping_ || lost_ ||
         (delivering_urb_ != nullptr &&
          (delivering_urb_->discard_requested || delivering_urb_->abandoned));
}

bool Device::Impl::wait_in_delivery(std::chrono::steady_clock::time_point deadline) {
  Lock lock(mutex_);
  // The predicate form returns true when woken by a cut-short condition, so the negation is true
  // only when the deadline passed undisturbed.
  return !pacer_wake_.wait_until(lock, deadline, [this] { return delivery_cut_short(); });
}

void Device::Impl::queue_bulk(BulkCompletion completion, std::vector<uint8_t> data) {
  std::lock_guard lock(mutex_);
  scripted_.push_back({completion, std::move(data)});
  pacer_wake_.notify_all();
}

void Device::Impl::set_bulk_source(BulkSource source) {
  std::lock_guard lock(mutex_);
  source_ = std::move(source);
  pacer_wake_.notify_all();
}

void Device::Impl::set_bulk_pacing(BulkPacing pacing) {
  Lock lock(mutex_);
  pacing_ = pacing;
  pacer_wake_.notify_all();
  // In hold mode the caller waits until any delivery in progress ends, so no URB is still being
  // filled under the old pacing after this returns.
  if (pacing.mode == BulkPacing::Mode::kHold) wait_for_delivery(lock);
}

void Device::Impl::wait_for_delivery(Lock& lock) {
  // From the source itself (the pacer thread) the delivery in progress is the caller's own.
  if (std::this_thread::get_id() == pacer_.get_id()) return;
  // pacer_loop notifies changed_ right after clearing delivering_, which ends this wait.
  changed_.wait(lock, [this] { return !delivering_; });
}

void Device::Impl::release_bulk(uint64_t count) {
  std::lock_guard lock(mutex_);
  // Each credit lets the pacer complete one URB in hold mode, and credits add up: release_bulk(2)
  // then release_bulk(1) allows three.
  credits_ += count;
  pacer_wake_.notify_all();
}

void Device::Impl::pause_bulk(bool paused) {
  Lock lock(mutex_);
  paused_ = paused;
  pacer_wake_.notify_all();
  if (paused) wait_for_delivery(lock);
}

void Device::Impl::pacer_loop() {
  using Clock = std::chrono::steady_clock;
  // next_due starts at now, so in interval mode the first URB goes at once and each later one
  // waits pacing_.interval after the previous completion.
  Clock::time_point next_due = Clock::now();
  pacing_device = this;
  Lock lock(mutex_);
  while (!stopping_) {
    UrbPtr urb;
    // Takes the oldest pending URB not already being filled, since pending_bulk_ keeps submission
    // order.
    for (const UrbPtr& candidate : pending_bulk_) {
      if (!candidate->delivering) {
        urb = candidate;
        break;
      }
    }
    const bool hold = pacing_.mode == BulkPacing::Mode::kHold;
    const bool have_content = !scripted_.empty() || source_ != nullptr;
    // Sleeps until a setter notifies pacer_wake_ when there is no free URB, the device is lost,
    // bulk is paused, there is neither scripted data nor a source, or hold mode has no credits.
    if (urb == nullptr || lost_ || paused_ || !have_content || (hold && credits_ == 0)) {
      pacer_wake_.wait(lock);
      continue;
    }
    if (pacing_.mode == BulkPacing::Mode::kInterval && Clock::now() < next_due) {
      pacer_wake_.wait_until(lock, next_due);
      continue;
    }
    // The credit is spent before filling, so a held URB that is then discarded or abandoned still
    // uses one.
    if (hold) --credits_;

    urb->delivering = true;
    delivering_ = true;
    delivering_urb_ = urb.get();
    std::optional<ScriptedCompletion> scripted;
    BulkSource source;
    // Scripted completions go before the source; the source is copied so a set_bulk_source during
    // the unlocked fill does not swap the one in use.
    if (!scripted_.empty()) {
      scripted = std::move(scripted_.front());
      scripted_.pop_front();
    } else {
      source = source_;
    }
    // The sequence counts every delivery, scripted ones included, so a source sees gaps where
    // scripted completions went out.
    const uint64_t sequence = bulk_sequence_++;

    // Fill the buffer without the lock: the source may take its time or use the fixture.
    lock.unlock();
    std::span<uint8_t> buffer(urb->data(), urb->length);
    BulkCompletion outcome;
    if (scripted) {
      // Scripted data longer than the buffer is cut; shorter data leaves the rest of the buffer as
      // it was.
      const size_t n = std::min(scripted->data.size(), buffer.size());
      if (n > 0) std::memcpy(buffer.data(), scripted->data.data(), n);
      outcome = scripted->completion;
    } else {
      outcome = source(sequence, buffer);
    }
    lock.lock();

    urb->delivering = false;
    delivering_ = false;
    delivering_urb_ = nullptr;
    notify();  // wakes pause_bulk() waiting for this delivery
    // Without an explicit length a success reports the whole buffer and a failure zero; an
    // explicit length is capped, so a 512-byte URB given 600 reports 512.
    const size_t full = outcome.status == 0 ? urb->length : 0;
    const size_t actual = std::min(outcome.length.value_or(full), urb->length);
    // An abandoned URB is dropped without completion, its counts moving from pending to abandoned.
    if (urb->abandoned) {
      pending_bulk_.remove(urb);
      --bulk_counts_.pending;
      ++bulk_counts_.abandoned;
      notify();
    } else if (lost_) {
      complete(urb, -ENODEV, 0, false);
    } else if (urb->discard_requested) {
      complete(urb, -ENOENT, 0, true);
    } else {
      complete(urb, outcome.status, actual, false);
      // A source returning -ENODEV also marks the device lost, failing the other pending URBs that
      // are not being filled.
      if (outcome.status == -ENODEV) lose_device();
    }
    if (pacing_.mode == BulkPacing::Mode::kInterval) next_due = Clock::now() + pacing_.interval;
  }
}

// Each returned source has its own counter shared across calls, writing consecutive 16-bit
// little-endian words that continue from the previous buffer; an odd last byte is untouched and
// does not advance it. A 4-byte buffer after a 6-byte one gets 03 00 04 00.
BulkSource counting_source() {
  auto next_word = std::make_shared<uint64_t>(0);
  return [next_word](uint64_t, std::span<uint8_t> buffer) {
    uint64_t word = *next_word;
    for (size_t i = 0; i + 1 < buffer.size(); i += 2, ++word) {
      buffer[i] = static_cast<uint8_t>(word & 0xFF);
      buffer[i + 1] = static_cast<uint8_t>((word >> 8) & 0xFF);
    }
    *next_word = word;
    return BulkCompletion::full();
  };
}

}  // namespace usbemu
