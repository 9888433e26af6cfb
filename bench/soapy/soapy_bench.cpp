// CF32 samples per second through the SoapySDR module's readStream, beside the library's own
// callback rate on the same emulated stream, in one run. The goal: the module costs at most
// 10 % (one copy per buffer: into the array of the waiting readStream, else into the ring).
//
// The receiver is emulated in this process (umockdev under the real libusb), streaming as
// fast as the emulation goes, so both rates are bounded by the same USB emulation and
// conversion; the difference is what the module adds. On a shared machine the wall-clock
// rates swing with the load of other programs, so each path is also measured in samples per
// CPU-second of this process (emulation, library and module together): that figure depends
// less on how much of the machine the process got, and the cost is taken from it. Rounds
// alternate between the paths; medians over the rounds.
#include <SoapySDR/Errors.h>
#include <SoapySDR/Formats.h>
#include <SoapySDR/Device.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "norva.h"
#include "norva_sdr.h"
#include "usbemu/usbemu.h"

namespace {

using Clock = std::chrono::steady_clock;

// CPU time of the whole process so far, in seconds.
double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// One timed window: samples per wall-clock second and per CPU-second.
struct Rate {
  double wall = 0;
  double cpu = 0;
};
constexpr auto kRound = std::chrono::milliseconds(1000);
constexpr int kRounds = 9;
constexpr uint32_t kBuffers = 16;

struct Counter {
  std::atomic<uint64_t> samples{0};
  std::atomic<bool> timing{false};
};

void count_classic(float*, uint32_t n, void* ctx) {
  auto* c = static_cast<Counter*>(ctx);
  if (c->timing.load(std::memory_order_relaxed)) c->samples.fetch_add(n, std::memory_order_relaxed);
}

void count_kestrel(float*, uint32_t n, norva_sdr_dev_t*, void* ctx) {
  count_classic(nullptr, n, ctx);
}

// The library alone: its asynchronous read on a thread, the callback only counting.
template <class Dev, class ReadFn, class CancelFn>
Rate library_rate(Dev* dev, ReadFn read, CancelFn cancel, uint32_t length) {
  Counter counter;
  std::thread reader([&] { read(dev, &counter, length); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past start-up
  counter.timing = true;
  const auto t0 = Clock::now();
  const double cpu0 = process_cpu_seconds();
  std::this_thread::sleep_for(kRound);
  counter.timing = false;
  const double cpu = process_cpu_seconds() - cpu0;
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  cancel(dev);
  reader.join();
  const double n = static_cast<double>(counter.samples.load());
  return {n / seconds, n / cpu};
}

// The module: readStream into the caller's buffer, as an application reads.
Rate module_rate(const std::string& args, uint32_t length, uint64_t& overflows) {
  SoapySDR::Device* dev = SoapySDR::Device::make(args);
  SoapySDR::Stream* s = dev->setupStream(
      SOAPY_SDR_RX, SOAPY_SDR_CF32, {},
      {{"buffers", std::to_string(kBuffers)}, {"buffer_length", std::to_string(length)}});
  std::vector<std::complex<float>> buf(dev->getStreamMTU(s));
  void* buffs[] = {buf.data()};
  dev->activateStream(s);
  uint64_t samples = 0;
  int flags = 0;
  long long t = 0;
  const auto warm = Clock::now() + std::chrono::milliseconds(300);
  while (Clock::now() < warm) dev->readStream(s, buffs, buf.size(), flags, t, 1000000);
  const auto t0 = Clock::now();
  const double cpu0 = process_cpu_seconds();
  while (Clock::now() - t0 < kRound) {
    const int rc = dev->readStream(s, buffs, buf.size(), flags, t, 1000000);
    if (rc > 0) samples += static_cast<uint64_t>(rc);
    if (rc == SOAPY_SDR_OVERFLOW) ++overflows;
  }
  const double cpu = process_cpu_seconds() - cpu0;
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  dev->deactivateStream(s);
  dev->closeStream(s);
  SoapySDR::Device::unmake(dev);
  const double n = static_cast<double>(samples);
  return {n / seconds, n / cpu};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void report(const char* kind, const std::vector<Rate>& library, const std::vector<Rate>& module,
            uint64_t overflows) {
  std::vector<double> lib_wall, mod_wall, lib_cpu, mod_cpu;
  for (size_t i = 0; i < library.size(); ++i) {
    lib_wall.push_back(library[i].wall);
    mod_wall.push_back(module[i].wall);
    lib_cpu.push_back(library[i].cpu);
    mod_cpu.push_back(module[i].cpu);
  }
  std::printf(
      "%-8s library callback %7.1f MS/s (%6.1f MS per CPU-s)   module readStream %7.1f MS/s"
      " (%6.1f MS per CPU-s)   cost %5.1f %%   (goal <= 10 %%)%s\n",
      kind, median(lib_wall) / 1e6, median(lib_cpu) / 1e6, median(mod_wall) / 1e6,
      median(mod_cpu) / 1e6, 100.0 * (1.0 - median(mod_cpu) / median(lib_cpu)),
      overflows ? "   ring overflows seen" : "");
}

// Rounds of both paths on the same receiver, the order alternating between rounds so that a
// drift of the machine's load weighs on both alike.
template <class LibraryRound>
void compare(const char* kind, uint32_t length, LibraryRound library_round) {
  const std::string args = std::string("driver=norva,kind=") + kind;
  std::vector<Rate> lib, mod;
  uint64_t overflows = 0;
  for (int round = 0; round < kRounds; ++round) {
    if (round % 2 == 0) {
      lib.push_back(library_round());
      mod.push_back(module_rate(args, length, overflows));
    } else {
      mod.push_back(module_rate(args, length, overflows));
      lib.push_back(library_round());
    }
  }
  report(kind, lib, mod, overflows);
}

}  // namespace

int main() {
  setenv("SOAPY_SDR_PLUGIN_PATH", NORVA_SOAPY_MODULE_DIR, 1);
  usbemu::Testbed bed;
  usbemu::Device& classic = bed.add_device(usbemu::classic_receiver("BENCH01"));
  classic.set_bulk_source(usbemu::counting_source());
  usbemu::Device& kestrel = bed.add_device(usbemu::kestrel_receiver("BENCH02"));
  kestrel.set_bulk_source(kestrel.kestrel().samples(usbemu::counting_source()));
  std::printf(
      "CF32 through the SoapySDR module next to the library's callback, same emulated stream\n");
  std::printf("(%u transfers in flight; medians of %d rounds of %.1f s per path)\n", kBuffers,
              kRounds, std::chrono::duration<double>(kRound).count());

  compare("classic", 262144, [] {  // the library's default buffer length
    norva_dev_t* dev = nullptr;
    if (norva_rx_open(&dev, 0) != 0) std::exit(1);
    const Rate r = library_rate(
        dev,
        [](norva_dev_t* d, Counter* c, uint32_t n) {
          norva_rx_read_async(d, count_classic, c, kBuffers, n);
        },
        [](norva_dev_t* d) { norva_rx_cancel_async(d); }, 262144);
    norva_rx_close(dev);
    return r;
  });
  compare("kestrel", 65536, [] {
    norva_sdr_dev_t* dev = nullptr;
    if (norva_sdr_open(&dev, 0) != 0) std::exit(1);
    const Rate r = library_rate(
        dev,
        [](norva_sdr_dev_t* d, Counter* c, uint32_t n) {
          norva_sdr_read_async(d, count_kestrel, c, kBuffers, n);
        },
        [](norva_sdr_dev_t* d) { norva_sdr_cancel_async(d); }, 65536);
    norva_sdr_close(dev);
    return r;
  });
  return 0;
}
