// The sweep's speed in one run on the emulated kestrel receiver (paced at the rate set, a
// scene of three tones), side by side with the goals:
//   Hz swept per second, and the samples the receiver delivered per second beside the rate;
//   the share of the delivered samples that went into a spectrum (goal >= 0.80; 0.91 with the
//   hops of the full usable band tuned on their middle, before the rows moved beside their
//   hop's DC: twice the hops, the same share);
//   the CPU the spectra cost per delivered sample, and what that is of one core at the rate
//   (goal: a small fraction, at most 0.25).
// norva-sweep measures all of it itself and prints it as its last line; this program runs it
// under norva-emu and sets the figures beside the goals.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr double kRate = 20e6;
constexpr double kFractionGoal = 0.80;
constexpr double kFractionBefore = 0.91;
constexpr double kCoreGoal = 0.25;

std::string run(const std::string& command) {
  std::string text;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return text;
  char buf[4096];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  pclose(p);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  const std::string command = std::string(NORVA_EMU_PATH) +
                              " --classic 0 --kestrel 1 --signal "
                              "tones:433.92M@-30,868.3M@-40,1090M@-35 -- " +
                              NORVA_SWEEP_PATH + " -d kestrel:0 -f 100M:6000M -s " +
                              std::to_string(kRate) + " -e " + std::to_string(seconds) +
                              " /dev/null 2>&1";
  const std::string out = run(command);
  const size_t at = out.rfind("rows, ");
  double rows = 0, sweeps = 0, secs = 0, mhz = 0, ms = 0, fraction = 0, ns = 0;
  const size_t line = out.rfind("norva-sweep: ", at);
  if (at == std::string::npos || line == std::string::npos ||
      std::sscanf(out.c_str() + line,
                  "norva-sweep: %lf rows, %lf sweeps in %lf s: %lf MHz/s swept, %lf MS/s "
                  "delivered, %lf of them measured, %lf ns",
                  &rows, &sweeps, &secs, &mhz, &ms, &fraction, &ns) != 7) {
    std::fprintf(stderr, "sweep_bench: no figures from norva-sweep:\n%s", out.c_str());
    return 1;
  }
  const double core = ns * 1e-9 * kRate;
  std::printf(
      "norva-sweep on the emulated kestrel, 100 MHz to 6 GHz at %.0f MS/s, %.1f s, "
      "%.0f rows:\n",
      kRate / 1e6, secs, rows);
  std::printf("  %-44s %12s %22s\n", "figure", "measured", "goal");
  std::printf("  %-44s %12.1f %22s\n", "MHz swept per second", mhz, "-");
  std::printf("  %-44s %12.3f %22.3f\n", "MS/s delivered by the receiver (vs. rate)", ms,
              kRate / 1e6);
  std::printf("  %-44s %12.3f %22s\n", "share of delivered samples used", fraction,
              (">= " + std::to_string(kFractionGoal).substr(0, 4) + " (was " +
               std::to_string(kFractionBefore).substr(0, 4) + ")")
                  .c_str());
  std::printf("  %-44s %12.2f %22s\n", "CPU ns per delivered sample (spectra)", ns, "-");
  std::printf("  %-44s %12.3f %22s\n", "of one core at the rate", core, "<= 0.25");
  std::printf("  %s\n",
              fraction >= kFractionGoal && core <= kCoreGoal ? "goals met" : "GOALS MISSED");
  return 0;
}
