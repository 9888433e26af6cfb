// A bounded ring of sample buffers between one producer (the library's sample callback, on
// the module's reader thread) and one consumer (readStream or the direct buffer calls).
//
// All memory is allocated when the ring is made: `slot_count` slots of `slot_bytes` each in
// one block. The producer fills the next free slot in place and publishes it; when every slot
// is still held by the consumer, the buffer is dropped, counted, and the next slot that is
// published carries a mark "samples were lost before this one", so the consumer learns about
// the gap exactly where it lies. The consumer takes published slots in order and gives them
// back in any order; a slot is reused only once it and every older slot came back.
//
// A consumer that finds the ring empty may offer its own buffer instead: the producer then
// fills that buffer directly (when the buffer is large enough and nothing older is waiting),
// so a reader that keeps up costs one copy per buffer, not two.
//
// Independent of SoapySDR: the module maps the outcomes to its return codes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace norva::soapy {

class SampleRing {
 public:
  SampleRing(size_t slot_count, size_t slot_bytes);
  SampleRing(const SampleRing&) = delete;
  SampleRing& operator=(const SampleRing&) = delete;

  size_t slot_count() const { return slots_.size(); }
  size_t slot_bytes() const { return slot_bytes_; }
  // Start of slot `slot`'s memory (fixed for the ring's life: direct buffer access).
  uint8_t* slot_data(size_t slot) const { return storage_.get() + slot * slot_bytes_; }

  // Producer side.
  // Where to put the next buffer of `bytes`: a waiting consumer's own buffer, else the next
  // free slot, or null when the ring is full (the buffer is then dropped and counted).
  // Every non-null result is followed by one publish().
  uint8_t* begin_write(size_t bytes);
  // Hands over what begin_write() gave, holding `elements` items.
  void publish(size_t elements);
  // Samples were lost before the next buffer (upstream of this ring): counted as a drop and
  // reported exactly there, as a buffer this ring dropped would be.
  void mark_gap();
  // The producer is done: `failed` when it stopped on its own (the source was lost), not
  // because it was asked to.
  void finish(bool failed);

  // Consumer side.
  enum class Status { kData, kReceived, kOverflow, kTimeout, kFailed };
  struct Chunk {
    size_t slot = 0;
    size_t elements = 0;
  };
  // Waits up to `timeout` for the next published slot. kData hands it out in `chunk`;
  // kOverflow reports (once) that buffers were dropped just before it, and leaves it for
  // the next call; kFailed: the producer failed and everything before was handed out, or
  // the ring is closed.
  Status acquire(Chunk& chunk, std::chrono::microseconds timeout);
  // As acquire, but while nothing is published, offers `out` (room for `capacity` bytes) to
  // the producer: kReceived when the producer filled it, with `received` items.
  Status acquire_or_receive(Chunk& chunk, uint8_t* out, size_t capacity, size_t& received,
                            std::chrono::microseconds timeout);
  // Gives a handed-out slot back.
  void release(size_t slot);
  // Waits up to `timeout` for a drop not yet reported through this call; true when one came.
  bool wait_for_drop(std::chrono::microseconds timeout);

  // Wakes every waiting consumer call and makes this and every later one return kFailed
  // (wait_for_drop: false), before the ring goes away; the producer's buffers are dropped
  // from now on, uncounted.
  void close();
  bool closed() const;

  // Empties the ring for a new run of the producer (no producer may be running): the
  // buffers no consumer took are dropped; slots a consumer holds stay held until released,
  // and a consumer waiting meanwhile keeps waiting for the new run's buffers.
  void reset();
  // Buffers dropped since the ring was made.
  uint64_t dropped() const;
  // A consumer is waiting with its own buffer offered.
  bool consumer_waiting() const;

 private:
  // A consumer's buffer offered to the producer.
  struct Offer {
    uint8_t* out = nullptr;
    size_t capacity = 0;
    bool taken = false;  // the producer is filling it
    bool filled = false;
    size_t elements = 0;
  };

  bool ready() const { return read_ < write_ || gap_pending_ || failed_ || closed_; }
  Status take(Chunk& chunk);  // with the lock held and ready()
  void advance_free();        // with the lock held: past every slot given back in order

  struct Slot {
    size_t elements = 0;
    bool gap_before = false;
    bool handed_out = false;
    bool returned = false;
  };

  const size_t slot_bytes_;
  std::unique_ptr<uint8_t[]> storage_;
  std::vector<Slot> slots_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Monotonic positions: free_ <= read_ <= write_ <= free_ + slot count.
  uint64_t write_ = 0;  // next slot to fill
  uint64_t read_ = 0;   // next published slot to hand out
  uint64_t free_ = 0;   // oldest slot not yet given back
  bool writing_ = false;
  Offer* offer_ = nullptr;  // the waiting consumer's buffer, if any
  bool writing_offer_ = false;
  bool gap_pending_ = false;
  bool failed_ = false;
  bool closed_ = false;
  uint64_t dropped_ = 0;
  uint64_t drops_reported_ = 0;
};

}  // namespace norva::soapy
