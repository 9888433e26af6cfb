// What the emulated antenna signal costs to make: for each kind of signal, the complex
// samples one core fills per second into 1 MiB buffers at 80 MS/s, and the share of one core
// it takes to make them in real time at the classic's 80 MS/s and the kestrel's 50 MS/s. Time is
// this thread's CPU time, so a busy machine changes the figures little.
//   build/bench/emulator/signal_bench [CPU seconds per signal]
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "usbemu/signal.h"

namespace {
double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  const char* signals[] = {"tone:100000",
                           "tone:1234567.5",
                           "ook:100000",
                           "noise",
                           "silence",
                           "tones:100.1M@-30",
                           "tones:100.1M@-30,99.2M@-40,110M@-35,90.5M@-20"};
  std::vector<uint8_t> buffer(size_t{1} << 20);
  usbemu::SignalConditions c;
  c.tuned_hz = 100e6;
  c.rate_hz = 80e6;
  std::printf("signal generation, one core, 1 MiB buffers at 80 MS/s\n");
  std::printf("%-48s %10s %16s %16s\n", "signal", "MS/s", "core at 80 MS/s", "core at 50 MS/s");
  for (const char* text : signals) {
    usbemu::SignalGenerator generator(*usbemu::parse_signal(text));
    generator.fill(c, buffer);  // tables made here
    uint64_t samples = 0;
    const double start = cpu_seconds();
    double elapsed = 0;
    while (elapsed < seconds) {
      generator.fill(c, buffer);
      samples += buffer.size() / 4;
      elapsed = cpu_seconds() - start;
    }
    const double ms_per_s = static_cast<double>(samples) / elapsed / 1e6;
    std::printf("%-48s %10.1f %16.3f %16.3f\n", text, ms_per_s, 80.0 / ms_per_s, 50.0 / ms_per_s);
  }
  return 0;
}
