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
    SampleRing(const SampleRing &) = delete;
    SampleRing &operator=(const SampleRing &) = delete;

    size_t slot_count() const { return slots_.size(); }
    size_t slot_bytes() const { return slot_bytes_; }
    // Start of slot `slot`'s memory (fixed for the ring's life: direct buffer access).
    uint8_t *slot_data(size_t slot) const { return storage_.get() + slot * slot_bytes_; }

    // Producer side.
    // The slot to fill next, or null when the ring is full (the buffer is then dropped and
    // counted). Every non-null result is followed by one publish().
    uint8_t *begin_write();
    // Publishes the slot from begin_write() holding `elements` items.
    void publish(size_t elements);
    // The producer is done: `failed` when it stopped on its own (the source was lost), not
    // because it was asked to.
    void finish(bool failed);

    // Consumer side.
    enum class Status { kData, kOverflow, kTimeout, kFailed };
    struct Chunk {
        size_t slot = 0;
        size_t elements = 0;
    };
    // Waits up to `timeout` for the next published slot. kData hands it out in `chunk`;
    // kOverflow reports (once) that buffers were dropped just before it, and leaves it for
    // the next call; kFailed: the producer failed and everything before was handed out.
    Status acquire(Chunk &chunk, std::chrono::microseconds timeout);
    // Gives a handed-out slot back.
    void release(size_t slot);
    // Waits up to `timeout` for a drop not yet reported through this call; true when one came.
    bool wait_for_drop(std::chrono::microseconds timeout);

    // Empties the ring for a new run of the producer (no producer may be running, no slot
    // may be held).
    void reset();
    // Buffers dropped since the ring was made.
    uint64_t dropped() const;

private:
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
    bool gap_pending_ = false;
    bool failed_ = false;
    uint64_t dropped_ = 0;
    uint64_t drops_reported_ = 0;
};

}  // namespace norva::soapy
