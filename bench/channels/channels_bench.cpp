// CPU time of the channel split alone (no receiver, no network): the shared split (the band
// transformed once, each channel's own inverse transform and resampler) beside the plain one
// (each channel mixes and resamples the whole band), for 1, 2, 4 and 8 channels of 2.4 MS/s
// and 16 of 250 kS/s from an 8 MS/s receiver, in cores (CPU seconds per second of receiver
// stream) and per channel, against the goals: 4 channels at most 2.5 times 1 channel, 8 x 2.4
// MS/s at most 0.6 of a core, 16 x 250 kS/s at most 0.3.
//   build/bench/channels/channels_bench [seconds of stream, default 4]
// Measured on the thread's CPU clock: other programs running slow it only through the shared
// caches and the processor's clock, which the figures do not show; run it on a quiet machine.
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <vector>

#include "dsp/channel.h"

namespace {

using norva::dsp::ChannelSplitter;
using norva::dsp::Sample;

constexpr double kReceiverRate = 8e6;
constexpr std::size_t kBlock = 65536;  // the receivers' buffers are of this order

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A band of a few tones and a little noise, one block repeated (the cost does not depend on
// what the samples hold).
std::vector<Sample> band() {
  std::vector<Sample> b(kBlock);
  std::uint32_t noise = 12345;
  for (std::size_t n = 0; n < b.size(); ++n) {
    double re = 0, im = 0;
    for (double hz : {-2.9e6, -1.1e6, 433.9e3, 2.2e6}) {
      const double a =
          2 * std::numbers::pi * std::fmod(hz * static_cast<double>(n) / kReceiverRate, 1.0);
      re += 0.1 * std::cos(a);
      im += 0.1 * std::sin(a);
    }
    noise = noise * 1664525u + 1013904223u;
    re += (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.01;
    b[n] = Sample(static_cast<float>(re), static_cast<float>(im));
  }
  return b;
}

// Cores taken by `clients` channels of `rate`, spread over the band (overlapping where they
// do not fit side by side), for `seconds` of receiver stream; the samples delivered checked.
template <typename C>
double cores(int clients, std::uint32_t rate, double seconds) {
  ChannelSplitter splitter(kReceiverRate);
  std::vector<std::unique_ptr<C>> channels;
  const double room = kReceiverRate - rate;
  for (int c = 0; c < clients; ++c) {
    const double offset = clients == 1 ? 0.0 : -room / 2 + room * c / (clients - 1);
    channels.push_back(std::make_unique<C>(splitter, offset, rate));
  }
  const auto in = band();
  const auto blocks = static_cast<std::size_t>(seconds * kReceiverRate / kBlock);
  std::vector<Sample> out;
  out.reserve(kBlock);
  // A few blocks first, untimed: the buffers that grow to their size once.
  for (int b = 0; b < 8; ++b) {
    splitter.push(in);
    for (auto& ch : channels) {
      out.clear();
      ch->extract(out);
    }
  }
  std::size_t delivered = 0;
  const double start = thread_cpu_seconds();
  for (std::size_t b = 0; b < blocks; ++b) {
    splitter.push(in);
    for (auto& ch : channels) {
      out.clear();
      ch->extract(out);
      delivered += out.size();
    }
  }
  const double cpu = thread_cpu_seconds() - start;
  const double stream = static_cast<double>(blocks * kBlock) / kReceiverRate;
  const double expected = stream * rate * clients;
  if (static_cast<double>(delivered) < 0.99 * expected)
    std::printf("  (only %.4f of the samples due delivered)\n",
                static_cast<double>(delivered) / expected);
  return cpu / stream;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 4.0;
  if (!(seconds > 0)) {
    std::fprintf(stderr, "usage: channels_bench [seconds]\n");
    return 2;
  }
  std::printf("channel split, receiver at 8 MS/s, %.1f s of stream per row (thread CPU)\n",
              seconds);
  // The machine's load as the run starts: other programs running skew the figures.
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    double one = 0;
    if (std::fscanf(f, "%lf", &one) == 1) std::printf("load average (1 min) at start: %.2f\n", one);
    std::fclose(f);
  }
  std::printf("\n");
  std::printf("%-22s %12s %12s   %12s %12s\n", "channels", "shared", "per channel", "plain",
              "per channel");
  struct Row {
    int clients;
    std::uint32_t rate;
  };
  double shared_1 = 0, shared_4 = 0, shared_8 = 0, shared_16 = 0;
  double plain_1 = 0, plain_4 = 0;
  for (const Row row :
       {Row{1, 2400000}, Row{2, 2400000}, Row{4, 2400000}, Row{8, 2400000}, Row{16, 250000}}) {
    const double fast = cores<norva::dsp::Channel>(row.clients, row.rate, seconds);
    // The plain split is slow: a shorter run is enough for its figure.
    const double plain =
        cores<norva::dsp::reference::Channel>(row.clients, row.rate, std::min(seconds, 1.0));
    char label[64];
    std::snprintf(label, sizeof label, "%2d x %.2f MS/s", row.clients, row.rate / 1e6);
    std::printf("%-22s %10.3f c %10.3f c   %10.3f c %10.3f c\n", label, fast, fast / row.clients,
                plain, plain / row.clients);
    if (row.clients == 1) shared_1 = fast, plain_1 = plain;
    if (row.clients == 4) shared_4 = fast, plain_4 = plain;
    if (row.clients == 8) shared_8 = fast;
    if (row.clients == 16) shared_16 = fast;
  }
  std::printf("\n(c: cores, CPU seconds per second of receiver stream)\n");
  auto verdict = [](bool ok) { return ok ? "met" : "NOT met"; };
  std::printf("4 vs 1 x 2.4 MS/s:   %.2f times (plain %.2f)   goal <= 2.5: %s\n",
              shared_4 / shared_1, plain_4 / plain_1, verdict(shared_4 / shared_1 <= 2.5));
  std::printf("8 x 2.4 MS/s:        %.3f core                goal <= 0.6: %s\n", shared_8,
              verdict(shared_8 <= 0.6));
  std::printf("16 x 250 kS/s:       %.3f core                goal <= 0.3: %s\n", shared_16,
              verdict(shared_16 <= 0.3));
  return 0;
}
