// The emulated receivers' delivery: for each kind and rate, norva-emu streams to a host
// (this program again, under norva-emu, reading through the kind's library with its default
// transfers) for a few seconds, paced in real time and with --fast. Printed: the complex
// samples delivered per second of the stream, that against the rate, and the CPU of
// norva-emu and the host together per delivered MS/s (in cores); each through the shared-memory
// bulk path and, beside it in the same run, through the plain path over umockdev's socket
// (NORVA_EMU_PLAIN_BULK=1, as before that path existed), then the first recorded figures.
//   build/bench/emulator/emulator_bench [seconds]
// Then the kestrel with --fast at its default transfers (65536 samples, 256 KiB) and at four
// times that: the time per transfer split into a fixed part (the round trips of one URB's
// submission and reaping) and a part per sample (conversion in the host, copies, the signal).
// NORVA_EMU=path runs another norva-emu build instead (figures before and after a change).
// The host role: emulator_bench stream classic|kestrel RATE SECONDS [SAMPLES PER BUFFER]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "norva.h"
#include "norva_sdr.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<uint64_t> delivered{0};

void on_classic(float*, uint32_t length, void*) { delivered += length; }
void on_kestrel(float*, uint32_t length, norva_sdr_dev_t*, void*) { delivered += length; }

// Streams for `seconds` from half a second after the first buffer and prints
// "figures SAMPLES SECONDS".
int stream(const std::string& kind, double rate, double seconds, uint32_t length) {
  Clock::time_point first{};
  auto stop_after = [&](auto cancel) {
    while (delivered.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Half a second to settle: buffers completed while the stream started and not yet taken
    // would otherwise count as if delivered in the measured time.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    first = Clock::now();
    const uint64_t at_first = delivered.load();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const uint64_t samples = delivered.load() - at_first;
    const double elapsed = std::chrono::duration<double>(Clock::now() - first).count();
    cancel();
    // The libraries print on standard output too: the figures carry a mark.
    std::printf("\nfigures %llu %.6f\n", static_cast<unsigned long long>(samples), elapsed);
  };
  if (kind == "classic") {
    norva_dev_t* dev = nullptr;
    if (norva_rx_open(&dev, 0) != 0 || norva_rx_set_samplerate(dev, rate, nullptr) != 0) return 1;
    std::thread timer([&] { stop_after([&] { norva_rx_cancel_async(dev); }); });
    norva_rx_read_async(dev, on_classic, nullptr, 0, length);
    timer.join();
    norva_rx_close(dev);
  } else {
    norva_sdr_dev_t* dev = nullptr;
    if (norva_sdr_open(&dev, 0) != 0 || norva_sdr_set_samplerate(dev, rate) != 0) return 1;
    std::thread timer([&] { stop_after([&] { norva_sdr_cancel_async(dev); }); });
    norva_sdr_read_async(dev, on_kestrel, nullptr, 0, length);
    timer.join();
    norva_sdr_close(dev);
  }
  return 0;
}

double cpu_seconds_of_children() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

struct Figures {
  double ms_per_s = 0, wall = 0, cpu = 0;
  bool ok = false;
};

Figures measure(const char* self, const std::string& kind, double rate, bool fast, bool plain,
                double seconds, uint32_t length = 0) {
  const char* emu = std::getenv("NORVA_EMU");
  const std::string command = std::string(plain ? "/usr/bin/env NORVA_EMU_PLAIN_BULK=1 "
                                                : "/usr/bin/env -u NORVA_EMU_PLAIN_BULK ") +
                              (emu != nullptr ? emu : NORVA_EMU_PATH) + " --" + kind + " 1" +
                              (kind == "kestrel" ? " --classic 0" : "") + (fast ? " --fast" : "") +
                              " -- " + self + " stream " + kind + " " + std::to_string(rate) + " " +
                              std::to_string(seconds) + " " + std::to_string(length);
  const double cpu_before = cpu_seconds_of_children();
  const Clock::time_point start = Clock::now();
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  Figures f;
  unsigned long long samples = 0;
  double elapsed = 0;
  const size_t at = out.rfind("\nfigures ");
  f.ok = at != std::string::npos &&
         std::sscanf(out.c_str() + at, "\nfigures %llu %lf", &samples, &elapsed) == 2 &&
         elapsed > 0;
  f.wall = std::chrono::duration<double>(Clock::now() - start).count();
  f.cpu = cpu_seconds_of_children() - cpu_before;
  if (f.ok) f.ms_per_s = static_cast<double>(samples) / elapsed / 1e6;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 5 || argc == 6) && std::string(argv[1]) == "stream") {
    const auto length = argc == 6 ? static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10)) : 0;
    return stream(argv[2], std::atof(argv[3]), std::atof(argv[4]), length);
  }
  const double seconds = argc > 1 ? std::atof(argv[1]) : 4.0;
  // Before: the emulation before the tone was copied from a table and before norva-emu's own
  // preload library, measured with this program on the same 2-core machine shared with a
  // dozen busy processes (load about 11): MS/s and cores per MS/s, real time then --fast.
  struct Case {
    const char* kind;
    double rate;
    double before[2][2];
  } cases[] = {{"classic", 80e6, {{16.3, 0.0193}, {23.4, 0.0187}}},
               {"classic", 40e6, {{14.9, 0.0178}, {14.9, 0.0197}}},
               {"classic", 20e6, {{9.5, 0.0217}, {15.9, 0.0167}}},
               {"kestrel", 50e6, {{11.3, 0.0201}, {9.0, 0.0193}}},
               {"kestrel", 25e6, {{12.3, 0.0380}, {22.1, 0.0200}}}};
  std::printf("norva-emu delivery, %.0f s per run, one receiver; CPU = norva-emu and host\n",
              seconds);
  std::printf("%-8s %9s %-9s %8s %7s %9s | plain: %8s %7s %9s | first: %6s %9s\n", "kind",
              "rate MS/s", "pacing", "MS/s", "x rate", "cores/MS", "MS/s", "x rate", "cores/MS",
              "MS/s", "cores/MS");
  for (const Case& c : cases) {
    for (bool fast : {false, true}) {
      const Figures f = measure(argv[0], c.kind, c.rate, fast, false, seconds);
      const Figures plain = measure(argv[0], c.kind, c.rate, fast, true, seconds);
      const double* before = c.before[fast ? 1 : 0];
      std::printf("%-8s %9.0f %-9s", c.kind, c.rate / 1e6, fast ? "--fast" : "real time");
      for (const Figures* x : {&f, &plain}) {
        if (x->ok) {
          std::printf(" %8.1f %7.3f %9.4f", x->ms_per_s, x->ms_per_s * 1e6 / c.rate,
                      x->cpu / x->wall / x->ms_per_s);
        } else {
          std::printf(" %8s %7s %9s", "-", "-", "-");
        }
        if (x == &f) std::printf(" | plain:");
      }
      std::printf(" | first: %6.1f %9.4f\n", before[0], before[1]);
    }
  }
  // Two transfer sizes give the two parts of the time per transfer: t = fixed + n * per_sample.
  const uint32_t lengths[] = {65536, 262144};
  double us_per_transfer[2] = {0, 0};
  std::printf("\nkestrel 50 MS/s --fast, shared path, by samples per transfer\n");
  for (int i = 0; i < 2; ++i) {
    const Figures f = measure(argv[0], "kestrel", 50e6, true, false, seconds, lengths[i]);
    if (!f.ok) {
      std::printf("%7u samples: -\n", lengths[i]);
      continue;
    }
    us_per_transfer[i] = lengths[i] / f.ms_per_s;
    std::printf("%7u samples: %8.1f MS/s, %7.1f us per transfer\n", lengths[i], f.ms_per_s,
                us_per_transfer[i]);
  }
  if (us_per_transfer[0] > 0 && us_per_transfer[1] > 0) {
    const double per_sample = (us_per_transfer[1] - us_per_transfer[0]) / (lengths[1] - lengths[0]);
    std::printf("fixed per transfer %.1f us, per sample %.2f ns\n",
                us_per_transfer[0] - per_sample * lengths[0], per_sample * 1e3);
  }
  return 0;
}
