// What the streaming tests hand to libnorva as callback context: counts the buffers, checks
// each against the plain reference conversion of the data the emulated receiver sent, and
// runs a test's own action inside the callback.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "device_record.h"
#include "norva.h"
#include "sample_conversion.h"
#include "sample_words.h"
#include "usbemu/usbemu.h"

namespace norva_test {

// Bulk data of the `sequence`-th URB: a deterministic signal; four different buffers in
// turn, made once per size (the emulation's pacer calls this for every URB).
inline const std::vector<unsigned char>& stream_data(uint64_t sequence, size_t bytes) {
  static std::mutex mutex;
  static std::map<std::pair<uint64_t, size_t>, std::vector<unsigned char>> made;
  std::lock_guard<std::mutex> lock(mutex);
  auto& data = made[{sequence % 4, bytes}];
  if (data.empty()) {
    data = norva::test::make_raw(norva::test::Pattern::kFlagBits, bytes,
                                 static_cast<uint32_t>(sequence % 4 + 100));
  }
  return data;
}

inline usbemu::BulkSource signal_source() {
  return [](uint64_t sequence, std::span<uint8_t> buffer) {
    const auto& data = stream_data(sequence, buffer.size());
    if (!buffer.empty()) std::memcpy(buffer.data(), data.data(), buffer.size());
    return usbemu::BulkCompletion::full();
  };
}

struct StreamProbe {
  norva_dev_t* dev = nullptr;
  int cancel_after = 0;  // cancel from the callback after this many buffers (0: never)
  std::function<void(StreamProbe&)> in_callback;  // runs on every buffer, before cancelling

  // Reference check: the conversion state as the read starts (averages cleared) and the
  // sequence number of the first buffer the source delivers.
  bool check_values = false;
  uint64_t first_sequence = 0;
  float dc[2] = {0, 0};
  float avg[2] = {0, 0};
  float scale[2] = {0, 0};
  int iq_order = 0;

  std::vector<uint32_t> sample_counts;
  int mismatches = 0;

  std::mutex mutex;
  std::condition_variable changed;
  int buffers = 0;

  // Takes the record's conversion state as the read will start it.
  void expect_reference_from(const norva_dev_t* d, uint64_t first = 0) {
    check_values = true;
    first_sequence = first;
    dc[0] = d->dc_estimate[0];
    dc[1] = d->dc_estimate[1];
    scale[0] = d->lane_scale[0];
    scale[1] = d->lane_scale[1];
    avg[0] = avg[1] = 0.0f;
    iq_order = d->iq_order;
  }

  bool wait_for_buffers(int n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, limit, [&] { return buffers >= n; });
  }

  int buffer_count() {
    std::lock_guard<std::mutex> lock(mutex);
    return buffers;
  }

  static void callback(float* buf, uint32_t samples, void* ctx) {
    auto& p = *static_cast<StreamProbe*>(ctx);
    int index = 0;
    {
      std::lock_guard<std::mutex> lock(p.mutex);
      index = p.buffers;
    }
    p.sample_counts.push_back(samples);
    if (p.check_values) p.check(buf, samples, static_cast<uint64_t>(index));
    if (p.in_callback) p.in_callback(p);
    if (p.cancel_after > 0 && index + 1 >= p.cancel_after) norva_rx_cancel_async(p.dev);
    {
      std::lock_guard<std::mutex> lock(p.mutex);
      ++p.buffers;
    }
    p.changed.notify_all();
  }

  void check(const float* buf, uint32_t samples, uint64_t index) {
    const uint64_t bytes = uint64_t{samples} * 4;
    const auto& raw = stream_data(first_sequence + index, bytes);
    std::vector<float> expected(samples * 2 + 1);
    norva::common::ConversionState state{dc, avg, scale, 0, iq_order};
    norva::common::reference::convert(state, raw.data(), bytes, expected.data(),
                                      norva::common::kClassicCalibrationFactor);
    if (std::memcmp(expected.data(), buf, bytes * 2) != 0) ++mismatches;
  }
};

}  // namespace norva_test
