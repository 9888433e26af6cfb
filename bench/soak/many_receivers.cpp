// Many receivers on one host: 4 classic and 4 kestrel receivers, emulated under the real
// libusb (emulator/), streaming at once from this one process, one thread and one device
// record each. Each emulated buffer carries its sequence number in the signs of its first 64
// samples, so the callback sees any lost, repeated or reordered buffer. One receiver is
// unplugged mid-stream; at the end the others are closed from other threads while they are
// still streaming. Prints per receiver and aggregate figures; a program, not a test.
//
// usage: many_receivers [seconds (default 60)]
#include <malloc.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "norva.h"
#include "norva_sdr.h"
#include "usbemu/usbemu.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPerKind = 4;
constexpr int kMarkedSamples = 64;  // sequence bits carried by a buffer
constexpr std::uint16_t kHigh = 8192 + 4000;
constexpr std::uint16_t kLow = 8192 - 4000;

// Both words of complex sample j carry bit j of the buffer's sequence number (high: 1); the
// rest alternate around mid-scale, so the DC estimate stays near 8192 and the signs survive
// conversion and calibration.
usbemu::BulkCompletion fill(std::uint64_t sequence, std::span<std::uint8_t> buffer) {
  const std::size_t samples = buffer.size() / 4;
  for (std::size_t j = 0; j < samples; ++j) {
    const bool high = j < kMarkedSamples ? ((sequence >> j) & 1) != 0 : (j % 2) != 0;
    const std::uint16_t w = high ? kHigh : kLow;
    const std::uint8_t lo = static_cast<std::uint8_t>(w & 0xFF);
    const std::uint8_t hi = static_cast<std::uint8_t>(w >> 8);
    buffer[4 * j] = lo;
    buffer[4 * j + 1] = hi;
    buffer[4 * j + 2] = lo;
    buffer[4 * j + 3] = hi;
  }
  return usbemu::BulkCompletion::full();
}

struct Receiver {
  const char* kind = "";
  int index = 0;
  usbemu::Device* device = nullptr;
  norva_dev_t* classic = nullptr;
  norva_sdr_dev_t* kestrel = nullptr;
  // Filled by the streaming thread's callback.
  std::uint64_t buffers = 0;
  std::uint64_t samples = 0;
  std::uint64_t out_of_order = 0;  // lost, repeated or reordered buffers
  bool have_first = false;
  std::uint64_t next = 0;
  int read_result = 0;
  double read_seconds = 0;
  double close_seconds = 0;
  int close_result = 0;
  bool unplugged = false;
};

void on_buffer(Receiver& r, const float* buf, std::uint32_t count) {
  ++r.buffers;
  r.samples += count;
  if (count < kMarkedSamples) return;
  std::uint64_t seq = 0;
  for (int j = 0; j < kMarkedSamples; ++j) {
    if (buf[2 * j] > 0.0f) seq |= std::uint64_t{1} << j;
  }
  if (r.have_first && seq != r.next) ++r.out_of_order;
  r.have_first = true;
  r.next = seq + 1;
}

void classic_callback(float* buf, std::uint32_t count, void* ctx) {
  on_buffer(*static_cast<Receiver*>(ctx), buf, count);
}

void kestrel_callback(float* buf, std::uint32_t count, norva_sdr_dev_t*, void* ctx) {
  on_buffer(*static_cast<Receiver*>(ctx), buf, count);
}

long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long v = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> v;
      return v;
    }
    status.ignore(1 << 12, '\n');
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  usbemu::Testbed bed;
  std::vector<Receiver> rx(2 * kPerKind);
  for (int i = 0; i < kPerKind; ++i) {
    char serial[32];
    std::snprintf(serial, sizeof serial, "NVC00000000%d", i + 1);
    rx[i].kind = "classic";
    rx[i].index = i;
    rx[i].device = &bed.add_device(usbemu::classic_receiver(serial));
    rx[i].device->set_bulk_source(fill);
  }
  for (int i = 0; i < kPerKind; ++i) {
    char serial[32];
    std::snprintf(serial, sizeof serial, "NVK00000000%d", i + 1);
    Receiver& r = rx[kPerKind + i];
    r.kind = "kestrel";
    r.index = i;
    r.device = &bed.add_device(usbemu::kestrel_receiver(serial));
    usbemu::KestrelBoard& board = r.device->kestrel();
    board.set_marking([](std::uint64_t) { return usbemu::KestrelBufferMarks{}; });
    r.device->set_bulk_source(board.samples(fill));
  }
  for (Receiver& r : rx) {
    const int rc = std::strcmp(r.kind, "classic") == 0
                       ? norva_rx_open(&r.classic, static_cast<std::uint32_t>(r.index))
                       : norva_sdr_open(&r.kestrel, static_cast<std::uint32_t>(r.index));
    if (rc != 0) {
      std::fprintf(stderr, "%s receiver %d: open failed (%d)\n", r.kind, r.index, rc);
      return 1;
    }
  }
  const long rss_before = rss_kib();

  const auto start = Clock::now();
  std::vector<std::thread> streams;
  for (Receiver& r : rx) {
    streams.emplace_back([&r] {
      const auto t0 = Clock::now();
      r.read_result = r.classic != nullptr
                          ? norva_rx_read_async(r.classic, classic_callback, &r, 4, 0)
                          : norva_sdr_read_async(r.kestrel, kestrel_callback, &r, 4, 0);
      r.read_seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    });
  }
  // Mid-stream, the last kestrel receiver is unplugged.
  std::this_thread::sleep_for(std::chrono::seconds(seconds / 2));
  Receiver& lost = rx.back();
  lost.device->unplug();
  lost.unplugged = true;
  std::this_thread::sleep_until(start + std::chrono::seconds(seconds));
  const long rss_streaming = rss_kib();

  // Each record is closed from a thread of its own while its stream is still running.
  const double stream_seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<std::uint64_t> samples_at_close;
  for (const Receiver& r : rx) samples_at_close.push_back(r.samples);
  std::vector<std::thread> closers;
  for (Receiver& r : rx) {
    closers.emplace_back([&r] {
      const auto t0 = Clock::now();
      r.close_result =
          r.classic != nullptr ? norva_rx_close(r.classic) : norva_sdr_close(r.kestrel);
      r.close_seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    });
  }
  for (std::thread& t : closers) t.join();
  for (std::thread& t : streams) t.join();

  bool ok = true;
  std::uint64_t total_samples = 0;
  std::printf("many receivers: %d classic + %d kestrel, %.0f s of streaming, default buffers\n",
              kPerKind, kPerKind, stream_seconds);
  std::printf("%-9s %2s %9s %12s %8s %7s %6s %7s %8s %7s\n", "receiver", "#", "buffers", "MS/s",
              "order", "read", "close", "close s", "URBs out", "handles");
  for (std::size_t i = 0; i < rx.size(); ++i) {
    Receiver& r = rx[i];
    r.device->wait_until([&] { return r.device->open_handles() == 0; });
    const usbemu::UrbCounts urbs = r.device->bulk_counts();
    const double rate = static_cast<double>(samples_at_close[i]) / stream_seconds / 1e6;
    std::printf("%-9s %2d %9llu %12.2f %8llu %7d %6d %7.2f %8llu %7d%s\n", r.kind, r.index,
                static_cast<unsigned long long>(r.buffers), rate,
                static_cast<unsigned long long>(r.out_of_order), r.read_result, r.close_result,
                r.close_seconds, static_cast<unsigned long long>(urbs.in_flight()),
                r.device->open_handles(), r.unplugged ? "  (unplugged mid-stream)" : "");
    total_samples += samples_at_close[i];
    ok = ok && r.out_of_order == 0 && r.buffers > 0 && urbs.in_flight() == 0 &&
         r.device->open_handles() == 0 && (r.unplugged || r.close_result == 0);
  }
  const double aggregate = static_cast<double>(total_samples) / stream_seconds;
  std::printf("aggregate                %.1f MS/s complex (%.0f MB/s of raw 14-bit words)\n",
              aggregate / 1e6, aggregate * 4 / 1e6);
  ::malloc_trim(0);  // give freed heap back, so what stays is what is still held
  std::printf("resident memory          %ld KiB open, %ld KiB streaming, %ld KiB after close\n",
              rss_before, rss_streaming, rss_kib());
  std::printf("%s\n", ok ? "scale run passed" : "SCALE RUN FAILED");
  return ok ? 0 : 1;
}
