// What the kestrel streaming tests hand to libnorva_sdr as callback context: counts the
// buffers, records the scan position the host sees for each, checks each buffer against the
// plain reference conversion of what the emulated receiver sent, and runs a test's own
// action inside the callback.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "norva_sdr.h"
#include "reference_convert_all.h"
#include "sample_words.h"
#include "usbemu/usbemu.h"

namespace norva_test {

// Sample content of the `sequence`-th URB before the firmware marks it: four different
// signal buffers in turn, made once per size.
inline const std::vector<uint8_t>& kestrel_content(uint64_t sequence, size_t bytes) {
  static std::mutex mutex;
  static std::map<std::pair<uint64_t, size_t>, std::vector<uint8_t>> made;
  std::lock_guard<std::mutex> lock(mutex);
  auto& data = made[{sequence % 4, bytes}];
  if (data.empty()) {
    data = norva::test::make_raw(norva::test::Pattern::kSignal, bytes,
                                 static_cast<uint32_t>(sequence % 4 + 200));
    data.resize(bytes);
  }
  return data;
}

inline usbemu::BulkSource kestrel_content_source() {
  return [](uint64_t sequence, std::span<uint8_t> buffer) {
    const auto& data = kestrel_content(sequence, buffer.size());
    if (!buffer.empty()) std::memcpy(buffer.data(), data.data(), buffer.size());
    return usbemu::BulkCompletion::full();
  };
}

// Marks that vary from buffer to buffer: lane order, exchanged halves and tags all change.
inline usbemu::KestrelBufferMarks varied_marks(uint64_t sequence) {
  usbemu::KestrelBufferMarks m;
  m.straight = sequence % 3 != 1;
  m.exchanged = sequence % 2 == 1;
  m.scan_tag = static_cast<uint16_t>(sequence % 4);
  return m;
}

// The bytes the receiver sent as its `sequence`-th buffer under `marking`.
inline std::vector<uint8_t> kestrel_sent(uint64_t sequence, size_t bytes,
                                         const usbemu::KestrelMarking& marking) {
  std::vector<uint8_t> raw = kestrel_content(sequence, bytes);
  usbemu::apply_kestrel_marks(marking(sequence), raw);
  return raw;
}

struct KestrelStreamProbe {
  norva_sdr_dev_t* dev = nullptr;
  int cancel_after = 0;  // cancel from the callback after this many buffers (0: never)
  std::function<void(KestrelStreamProbe&)> in_callback;

  // Reference check: the record's state as the read starts and the marks the board uses.
  bool check_values = false;
  KestrelReference ref;
  usbemu::KestrelMarking marking;
  uint64_t first_sequence = 0;

  std::vector<uint32_t> sample_counts;
  std::vector<int> scan_positions;
  std::vector<norva_sdr_dev_t*> devices_seen;
  int mismatches = 0;

  std::mutex mutex;
  std::condition_variable changed;
  int buffers = 0;

  // Takes the record's state as an asynchronous read will start it (averages cleared).
  void expect_reference_from(const norva_sdr_dev_t* d, usbemu::KestrelMarking m) {
    check_values = true;
    ref = KestrelReference::of(*d);
    ref.avg[0] = ref.avg[1] = 0.0f;
    marking = std::move(m);
  }

  bool wait_for_buffers(int n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, limit, [&] { return buffers >= n; });
  }

  int buffer_count() {
    std::lock_guard<std::mutex> lock(mutex);
    return buffers;
  }

  static void callback(float* buf, uint32_t samples, norva_sdr_dev_t* d, void* ctx) {
    auto& p = *static_cast<KestrelStreamProbe*>(ctx);
    int index = 0;
    {
      std::lock_guard<std::mutex> lock(p.mutex);
      index = p.buffers;
    }
    p.sample_counts.push_back(samples);
    p.devices_seen.push_back(d);
    p.scan_positions.push_back(norva_sdr_get_scan_index(d));
    if (p.check_values) p.check(buf, samples, static_cast<uint64_t>(index));
    if (p.in_callback) p.in_callback(p);
    if (p.cancel_after > 0 && index + 1 >= p.cancel_after) norva_sdr_cancel_async(d);
    {
      std::lock_guard<std::mutex> lock(p.mutex);
      ++p.buffers;
    }
    p.changed.notify_all();
  }

  void check(const float* buf, uint32_t samples, uint64_t index) {
    const size_t bytes = size_t{samples} * 4;
    std::vector<float> expected(bytes / 2 + 1);
    ref.convert_all(kestrel_sent(first_sequence + index, bytes, marking), expected.data());
    if (std::memcmp(expected.data(), buf, bytes * 2) != 0) ++mismatches;
  }
};

}  // namespace norva_test
