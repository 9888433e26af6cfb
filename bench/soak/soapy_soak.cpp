// SoapySDR soak: a SoapySDR session per receiver kind through the module (driver=norva),
// under norva-emu with one classic and one kestrel receiver. Each session streams CF32 and
// every 2 to 5 s changes, at random, the frequency, the sample rate (from the receiver's own
// list, up to 10 MS/s) or the overall gain, while it keeps reading. Once every 5 s this
// process's resident memory, threads and open handles are sampled. Counts samples against
// rate × time, overflows, time-outs and errors. Prints the figures; a program, not a test.
//
// usage: soapy_soak [seconds (default 3600)]
// It starts itself again under norva-emu (with the module's build folder on SoapySDR's search
// path) and does the work there.
#include <SoapySDR/Errors.h>
#include <SoapySDR/Formats.h>
#include <SoapySDR/Logger.h>
#include <sys/wait.h>
#include <unistd.h>
#include <SoapySDR/Device.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "process_stats.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct SessionFigures {
  std::uint64_t samples = 0;
  double expected = 0;  // rate × time over the rates in force
  std::uint64_t changes = 0;
  std::uint64_t overflows = 0;
  std::uint64_t timeouts = 0;
  std::uint64_t errors = 0;
  std::string failure;
};

void run_session(const std::string& kind, Clock::time_point end, unsigned seed, SessionFigures& f) {
  try {
    SoapySDR::Device* dev = SoapySDR::Device::make("driver=norva,kind=" + kind);
    std::vector<double> rates;
    for (double r : dev->listSampleRates(SOAPY_SDR_RX, 0)) {
      if (r <= 10e6) rates.push_back(r);
    }
    const SoapySDR::Range gain = dev->getGainRange(SOAPY_SDR_RX, 0);
    std::mt19937 rng(seed);
    double rate = rates.back();
    dev->setSampleRate(SOAPY_SDR_RX, 0, rate);
    dev->setFrequency(SOAPY_SDR_RX, 0, 433.92e6);
    SoapySDR::Stream* stream = dev->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32);
    std::vector<std::complex<float>> buf(dev->getStreamMTU(stream));
    dev->activateStream(stream);
    auto rate_since = Clock::now();
    auto next_change = rate_since + 2s;
    while (Clock::now() < end) {
      void* buffs[] = {buf.data()};
      int flags = 0;
      long long time_ns = 0;
      const int n = dev->readStream(stream, buffs, buf.size(), flags, time_ns, 1000000);
      if (n > 0) {
        f.samples += static_cast<std::uint64_t>(n);
      } else if (n == SOAPY_SDR_OVERFLOW) {
        ++f.overflows;
      } else if (n == SOAPY_SDR_TIMEOUT) {
        ++f.timeouts;
      } else {
        ++f.errors;
        if (f.errors > 100) throw std::runtime_error("readStream keeps failing");
      }
      const auto now = Clock::now();
      if (now < next_change) continue;
      switch (rng() % 3) {
        case 0:
          dev->setFrequency(SOAPY_SDR_RX, 0, 100e6 + static_cast<double>(rng() % 800) * 1e6);
          break;
        case 1:
          f.expected += rate * std::chrono::duration<double>(now - rate_since).count();
          rate = rates[rng() % rates.size()];
          rate_since = now;
          dev->setSampleRate(SOAPY_SDR_RX, 0, rate);
          break;
        default:
          dev->setGain(SOAPY_SDR_RX, 0,
                       gain.minimum() + (gain.maximum() - gain.minimum()) *
                                            static_cast<double>(rng() % 1000) / 999.0);
          break;
      }
      ++f.changes;
      next_change = now + std::chrono::milliseconds(2000 + rng() % 3000);
    }
    f.expected += rate * std::chrono::duration<double>(Clock::now() - rate_since).count();
    dev->deactivateStream(stream);
    dev->closeStream(stream);
    SoapySDR::Device::unmake(dev);
  } catch (const std::exception& e) {
    f.failure = e.what();
  }
}

int run_inside(long seconds) {
  SoapySDR_setLogLevel(SOAPY_SDR_WARNING);
  const auto t0 = Clock::now();
  const auto end = t0 + std::chrono::seconds(seconds);
  const std::array<std::string, 2> kinds = {"classic", "kestrel"};
  std::array<SessionFigures, 2> figures;
  std::vector<std::thread> sessions;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    sessions.emplace_back(run_session, kinds[i], end, 2000 + static_cast<unsigned>(i),
                          std::ref(figures[i]));
  }
  soak::ProcessSpread self;
  while (Clock::now() < end) {
    std::this_thread::sleep_for(5s);
    if (Clock::now() - t0 >= 30s) self.add(soak::sample_process(::getpid()));
  }
  for (auto& s : sessions) s.join();
  int failures = 0;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const SessionFigures& f = figures[i];
    std::printf(
        "%s: %llu changes, %.1f M samples, %.4f of rate x time, %llu overflows, %llu time-outs, "
        "%llu errors%s%s\n",
        kinds[i].c_str(), static_cast<unsigned long long>(f.changes),
        static_cast<double>(f.samples) / 1e6,
        f.expected > 0 ? static_cast<double>(f.samples) / f.expected : 0.0,
        static_cast<unsigned long long>(f.overflows), static_cast<unsigned long long>(f.timeouts),
        static_cast<unsigned long long>(f.errors),
        f.failure.empty() ? "" : ", FAILED: ", f.failure.c_str());
    if (!f.failure.empty() || f.overflows != 0) ++failures;
  }
  self.print("the SoapySDR host (this process: module, libraries, emulated USB)");
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::strcmp(argv[1], "--inside") == 0) {
    return run_inside(std::strtol(argv[2], nullptr, 10));
  }
  const std::string seconds = argc > 1 ? argv[1] : "3600";
  std::printf("soapy_soak: %s s, one SoapySDR session per receiver kind under norva-emu\n",
              seconds.c_str());
  std::fflush(stdout);
  ::setenv("SOAPY_SDR_PLUGIN_PATH", NORVA_SOAPY_MODULE_DIR, 1);
  char self[4096] = {};
  if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl(NORVA_EMU_PATH, NORVA_EMU_PATH, "--classic", "1", "--kestrel", "1", "--signal",
            "tone:250000", "--", self, "--inside", seconds.c_str(), static_cast<char*>(nullptr));
    std::perror("norva-emu");
    _exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
