// How long a host's Stop takes while samples stream from an emulated receiver, for both
// libraries, through their shared libraries as a host calls them:
//   cancel-to-return: from norva_*_cancel_async on the host's thread until the reading
//                     thread's norva_*_read_async has returned;
//   close-while-streaming: from norva_*_close on the host's thread (a read still streaming on
//                     another) until close has returned.
// Each figure is the median (held against the goal) and the largest of several stops, printed
// beside the baseline (the stop noticed within the reader's 1 s event wait, close polling once a
// second) and the goal of 50 ms.
//
// The stream runs at three rates. Every URB submitted to the emulated receiver is a round trip
// to the emulator's thread, so there is a rate above which the reading thread cannot hand
// transfers back as fast as they complete; it then finds completions waiting in every event
// step of the cancellation and each 10 ms step runs longer. The achieved transfer interval is
// printed next to the paced one so such rows show for what they are.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "norva.h"
#include "norva_sdr.h"
#include "usbemu/usbemu.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kStops = 15;
constexpr int kBuffersBeforeStop = 24;
constexpr uint32_t kBufferCount = 4;
constexpr uint32_t kBufferLength = 16384;  // complex samples, 64 KiB per transfer
constexpr double kGoalMs = 50.0;

// Counts delivered buffers, so a stop is only made once samples really flow, and times them.
struct Flow {
  std::mutex mutex;
  std::condition_variable changed;
  int buffers = 0;
  Clock::time_point first, last;

  void delivered() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      last = Clock::now();
      if (buffers == 0) first = last;
      ++buffers;
    }
    changed.notify_all();
  }
  // Mean time between deliveries so far, in ms.
  double interval_ms() {
    std::lock_guard<std::mutex> lock(mutex);
    if (buffers < 2) return 0;
    return std::chrono::duration<double, std::milli>(last - first).count() / (buffers - 1);
  }
  void wait_for(int n) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return buffers >= n; });
  }
};

void classic_callback(float*, uint32_t, void* ctx) { static_cast<Flow*>(ctx)->delivered(); }
void kestrel_callback(float*, uint32_t, norva_sdr_dev_t*, void* ctx) {
  static_cast<Flow*>(ctx)->delivered();
}

// One library as the benchmark drives it.
struct Library {
  const char* name;
  std::function<usbemu::DeviceDesc()> receiver;
  std::function<void*()> open;
  std::function<int(void*, Flow*)> read;
  std::function<void(void*)> cancel;
  std::function<void(void*)> close;
};

Library classic() {
  return {"libnorva (classic)",
          [] { return usbemu::classic_receiver("BENCH0001"); },
          [] {
            norva_dev_t* dev = nullptr;
            return norva_rx_open(&dev, 0) == 0 ? static_cast<void*>(dev) : nullptr;
          },
          [](void* dev, Flow* flow) {
            return norva_rx_read_async(static_cast<norva_dev_t*>(dev), &classic_callback, flow,
                                       kBufferCount, kBufferLength);
          },
          [](void* dev) { norva_rx_cancel_async(static_cast<norva_dev_t*>(dev)); },
          [](void* dev) { norva_rx_close(static_cast<norva_dev_t*>(dev)); }};
}

Library kestrel() {
  return {"libnorva_sdr (kestrel)",
          [] { return usbemu::kestrel_receiver("BENCH0002"); },
          [] {
            norva_sdr_dev_t* dev = nullptr;
            return norva_sdr_open(&dev, 0) == 0 ? static_cast<void*>(dev) : nullptr;
          },
          [](void* dev, Flow* flow) {
            return norva_sdr_read_async(static_cast<norva_sdr_dev_t*>(dev), &kestrel_callback, flow,
                                        kBufferCount, kBufferLength);
          },
          [](void* dev) { norva_sdr_cancel_async(static_cast<norva_sdr_dev_t*>(dev)); },
          [](void* dev) { norva_sdr_close(static_cast<norva_sdr_dev_t*>(dev)); }};
}

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

struct Stops {
  std::vector<double> ms;  // each stop
  double interval_ms = 0;  // mean achieved transfer interval before the stops
};

// Milliseconds of each stop; `by_close` stops by closing, otherwise by cancelling (and the
// record is closed afterwards, untimed). Empty when the receiver cannot be opened.
Stops measure(const Library& lib, bool by_close, std::chrono::microseconds pacing) {
  usbemu::Testbed bed;
  usbemu::Device& rx = bed.add_device(lib.receiver());
  rx.set_bulk_source(usbemu::counting_source());
  rx.set_bulk_pacing(usbemu::BulkPacing::every(pacing));
  Stops stops;
  double interval_sum = 0;
  for (int i = 0; i < kStops; ++i) {
    void* dev = lib.open();
    if (dev == nullptr) return {};
    Flow flow;
    Clock::time_point returned;
    std::thread reader([&] {
      lib.read(dev, &flow);
      returned = Clock::now();
    });
    flow.wait_for(kBuffersBeforeStop);
    interval_sum += flow.interval_ms();
    const Clock::time_point start = Clock::now();
    if (by_close) {
      lib.close(dev);
      stops.ms.push_back(ms_between(start, Clock::now()));
      reader.join();
    } else {
      lib.cancel(dev);
      reader.join();
      stops.ms.push_back(ms_between(start, returned));
      lib.close(dev);
    }
  }
  stops.interval_ms = interval_sum / kStops;
  return stops;
}

void report(std::FILE* out, const char* what, Stops stops, const char* baseline) {
  std::vector<double>& ms = stops.ms;
  if (ms.empty()) {
    std::fprintf(out, "  %-22s  (receiver could not be opened)\n", what);
    return;
  }
  std::sort(ms.begin(), ms.end());
  const double median = ms[ms.size() / 2];
  const double worst = ms.back();
  std::fprintf(
      out,
      "  %-22s  median %7.2f ms  max %7.2f ms   baseline %-22s goal: median < %.0f ms  %-7s "
      "(achieved %.2f ms per transfer)\n",
      what, median, worst, baseline, kGoalMs, median < kGoalMs ? "met" : "NOT met",
      stops.interval_ms);
}

}  // namespace

int main() {
  // The libraries print their cancellation messages on standard output; the figures go to
  // the original standard output, the messages nowhere.
  std::fflush(stdout);
  const int saved = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  close(null);
  std::FILE* out = fdopen(saved, "w");

  std::fprintf(out, "Stop latency while streaming (%d stops each, %u x %u-sample transfers)\n",
               kStops, kBufferCount, kBufferLength);
  using std::chrono::microseconds;
  for (const microseconds pacing : {microseconds(2000), microseconds(1000), microseconds(500)}) {
    const double interval_ms = static_cast<double>(pacing.count()) / 1000.0;
    std::fprintf(out, "\none transfer per %.1f ms (%.1f MS/s)\n", interval_ms,
                 kBufferLength / (interval_ms * 1000.0));
    for (const Library& lib : {classic(), kestrel()}) {
      std::fprintf(out, "%s\n", lib.name);
      report(out, "cancel-to-return", measure(lib, false, pacing), "up to 1000 ms (1.19 s)");
      report(out, "close-while-streaming", measure(lib, true, pacing), "1000-2000 ms (2.13 s)");
      std::fflush(out);
    }
  }
  std::fflush(stdout);
  return 0;
}
