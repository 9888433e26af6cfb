/*
 * Parses norva-sweep's command line into SweepOptions, or into help, version or a usage error, and
 * holds its usage text. parse_sweep_options walks the arguments with ArgWalker, checks each value
 * as it comes and returns at the first bad one; parse_range checks -f against the receivers'
 * frequency limits. Checks that need several options together (-f given, at most one stop limit,
 * the bin width against the rate) run once the walk ends. main calls check_bin_width again with
 * the rate the receiver actually took.
 */
#include "sweep_options.h"

#include "cli.h"
#include "sweep_plan.h"

#include <cmath>
#include <cstdio>

namespace norva::sweep {

using norva::tools::parse_count;
using norva::tools::parse_number;

// The literal has no placeholders, so the limits it states do not follow the constants the parser
// checks against; the usage errors built below do.
const char* sweep_usage() {
  return "Usage: norva-sweep -f START:STOP [-w BIN_HZ] [-s RATE] [-g GAIN_DB] [-n SAMPLES]\n"
         "                  [-1 | -N SWEEPS | -e SECONDS] [-d DEV] [--png FILE] [OUTPUT.csv|-]\n"
         "\n"
         "Measures the power spectrum from START to STOP (Hz; numbers are decimal and may end in\n"
         "k, M or G) hop by hop and writes one CSV line per hop and sweep to OUTPUT (default '-',\n"
         "standard output): date, time, Hz low, Hz high, Hz step, samples, then one dBFS value\n"
         "per bin. The date and time are the sweep's start, the same on every line of a sweep.\n"
         "The rows tile START:STOP with no gap or overlap and never reach past STOP (the last\n"
         "one ends less than a bin before it). Each row lies on one side of its hop's tuned\n"
         "frequency, inside the middle 75% of the band (the edges lie in the receiver's filter\n"
         "slopes) and at least 0.0005 x RATE and two bins away from the tuned frequency, where\n"
         "the receiver's DC removal would hide a carrier: every frequency of the range is\n"
         "measured away from DC. A kestrel receiver hops on its own through lists of up to 256\n"
         "frequencies; a classic receiver is retuned hop by hop while it streams. The first\n"
         "100 us after each hop (the tuner settling) are not measured.\n"
         "\n"
         "  -f START:STOP  the range, START below STOP, at least one bin wide\n"
         "  -w BIN_HZ      bin width at most this (default 100k; the FFT length is the power of\n"
         "                 two, 16 to 262144, that gives the widest bin not above it): from\n"
         "                 RATE / 262144 (76.30 Hz at 20 MS/s) to RATE / 16\n"
         "  -s RATE        sample rate (default 20M; the receiver takes the nearest of its rates)\n"
         "  -g GAIN_DB     overall gain in dB, 0 to 95 (default: the receiver's gain as opened)\n"
         "  -n SAMPLES     samples measured per hop at least, 1 to 262144 (default 32768), so\n"
         "                 that one transfer stays near a megabyte; a kestrel hop uses every\n"
         "                 whole FFT block of its dwell after the settling time\n"
         "  -1             one sweep\n"
         "  -N SWEEPS      that many sweeps\n"
         "  -e SECONDS     sweep for that long (default without -1, -N, -e: until stopped)\n"
         "  -d DEV         classic:N, kestrel:N or a serial number (default: the first classic\n"
         "                 receiver, else the first kestrel receiver)\n"
         "  --png FILE     also draw a picture: above, the last sweep and the peak over all\n"
         "                 sweeps in dBFS; below, a heat map, frequency across (at most 2000\n"
         "                 columns, each the strongest of its bins) and time down with a time\n"
         "                 axis, with a dBFS colour scale. The heat map holds at most 512 lines\n"
         "                 of 4 pixels (240 pixels at least): past 512 sweeps neighbouring lines\n"
         "                 are averaged in pairs, each then holding twice as many sweeps, so the\n"
         "                 picture and its memory stay bounded however long the run. FILE must\n"
         "                 not be OUTPUT (by any path or link, or the file standard output goes\n"
         "                 to); an existing FILE is replaced only when the picture is written\n"
         "  --help         this text\n"
         "  --version      the version\n"
         "\n"
         "Progress goes to standard error. Ctrl-C or SIGTERM stops cleanly within a second:\n"
         "every finished row is written whole, and the picture holds the sweeps measured.\n"
         "A failed write to OUTPUT (a closed pipe, a full disk) ends the sweep at once with one\n"
         "line and status 1, no picture; the rows before it are whole. A receiver lost while\n"
         "sweeping ends it with status 1, in every mode.\n"
         "\n"
         "Exit status: 0 done, 1 failure at run time (no receiver, access denied, USB error,\n"
         "receiver lost, OUTPUT or FILE not writable), 2 usage error.\n";
}

namespace {

// Built once at static initialisation from kMaxOverallDb, truncated to an int, for the -g message.
const std::string kMaxGainText = std::to_string(static_cast<int>(norva::receivers::kMaxOverallDb));

// Splits at the first colon, so any further colon stays in STOP for parse_number to judge; o is
// changed only when both ends pass every check.
std::optional<UsageError> parse_range(const std::string& text, SweepOptions& o) {
  const size_t colon = text.find(':');
  const auto bad = UsageError{"-f takes START:STOP in Hz, START below STOP, not '" + text + "'"};
  if (colon == std::string::npos) return bad;
  const auto start = parse_number(text.substr(0, colon));
  const auto stop = parse_number(text.substr(colon + 1));
  // START must be positive and STOP strictly above it: 1e8:1e8 and 2e8:1e8 both get the general
  // message.
  if (!start || !stop || *start <= 0 || *stop <= *start) return bad;
  // The bounds come from kMinFrequencyHz and kMaxFrequencyHz, while the message states its MHz
  // figures as fixed text.
  if (*start < norva::receivers::kMinFrequencyHz || *stop > norva::receivers::kMaxFrequencyHz) {
    return UsageError{"-f: the receivers tune from 50 MHz to 6900 MHz"};
  }
  o.start_hz = *start;
  o.stop_hz = *stop;
  return std::nullopt;
}

}  // namespace

// Nothing is returned when bin_hz is at least the finest width; the printed minimum is rounded up
// to the hundredth, so for a finest width of 76.2939 Hz, ceil(7629.39) / 100 prints 76.30, a value
// that itself passes.
std::optional<std::string> check_bin_width(double bin_hz, double rate_hz) {
  const double finest = finest_bin_hz(rate_hz);
  if (bin_hz >= finest) return std::nullopt;
  char text[160];
  std::snprintf(text, sizeof text,
                "-w must be at least %.2f Hz at %.3f MS/s (the rate over the longest FFT, %zu)",
                std::ceil(finest * 100) / 100, rate_hz / 1e6, kMaxFftSize);
  return std::string(text);
}

// Help and version return as soon as they are reached, so later arguments are not checked, while
// an earlier bad argument still returns its usage error first.
ParseResult parse_sweep_options(int argc, char** argv) {
  SweepOptions o;
  bool have_f = false, have_out = false;
  // Counts -1, -N and -e together; a repeated option counts again, so -N 3 -N 4 is refused as more
  // than one limit.
  int limits = 0;
  norva::tools::ArgWalker w(argc, argv);
  while (!w.done()) {
    const std::string a = w.current();
    // Passed to every value_of call and tested only after all value-taking options were tried, so
    // one 'needs a value' error serves each of them.
    bool missing = false;
    if (norva::tools::is_help_option(a)) return ShowHelp{};
    if (a == "--version") return ShowVersion{};
    if (auto v = w.value_of("-d", missing)) {
      if (auto error = norva::tools::take_device_option(*v, o.device)) return UsageError{*error};
    } else if (auto f = w.value_of("-f", missing)) {
      if (auto error = parse_range(*f, o)) return *error;
      have_f = true;
    } else if (auto b = w.value_of("-w", missing)) {
      const auto n = parse_number(*b);
      if (!n || *n <= 0) return UsageError{"-w takes a bin width in Hz, not '" + *b + "'"};
      o.bin_hz = *n;
    } else if (auto s = w.value_of("-s", missing)) {
      const auto n = parse_number(*s);
      if (!n || *n <= 0) return UsageError{"-s takes a sample rate in Hz, not '" + *s + "'"};
      o.rate_hz = *n;
    } else if (auto g = w.value_of("-g", missing)) {
      const auto n = parse_number(*g);
      if (!n || *n < 0 || *n > norva::receivers::kMaxOverallDb) {
        return UsageError{"-g takes a gain in dB from 0 to " + kMaxGainText + ", not '" + *g + "'"};
      }
      o.gain_db = *n;
    } else if (auto count = w.value_of("-n", missing)) {
      // parse_count is given kMaxSamplesPerHop as its bound; zero is refused here, giving the
      // range of 1 to the bound.
      const auto n = parse_count(*count, kMaxSamplesPerHop);
      if (!n || *n == 0) {
        return UsageError{"-n takes a number of samples from 1 to " +
                          std::to_string(kMaxSamplesPerHop) + ", not '" + *count + "'"};
      }
      o.samples_per_hop = *n;
    } else if (auto sweeps = w.value_of("-N", missing)) {
      const auto n = parse_count(*sweeps);
      if (!n || *n == 0) return UsageError{"-N takes a number of sweeps from 1"};
      o.sweeps = *n;
      ++limits;
    } else if (auto e = w.value_of("-e", missing)) {
      const auto n = parse_number(*e);
      if (!n || *n <= 0) return UsageError{"-e takes a time in seconds above 0, not '" + *e + "'"};
      o.seconds = *n;
      ++limits;
    } else if (auto png = w.value_of("--png", missing)) {
      if (png->empty()) return UsageError{"--png needs a file name"};
      o.png_path = *png;
    } else if (missing) {
      return UsageError{a + " needs a value"};
    } else if (a == "-1") {
      o.sweeps = 1;
      ++limits;
      w.advance();
    } else if (a.size() > 1 && a[0] == '-') {
      return UsageError{"unknown option '" + a + "'"};
    } else {
      // A second positional argument is refused even when it repeats the first.
      if (have_out) return UsageError{"more than one OUTPUT given ('" + a + "')"};
      o.out_path = a;
      have_out = true;
      w.advance();
    }
  }
  // Run after the walk, so the order of options on the command line does not matter to these
  // checks.
  if (!have_f) return UsageError{"-f START:STOP is required"};
  if (limits > 1) return UsageError{"give at most one of -1, -N SWEEPS and -e SECONDS"};
  // Uses the requested rate (20 MS/s allows -w up to 1.25 MHz); main checks the bin width again
  // against the rate the receiver takes, which may differ.
  if (o.bin_hz > o.rate_hz / 16) return UsageError{"-w must be at most a sixteenth of the rate"};
  if (auto error = check_bin_width(o.bin_hz, o.rate_hz)) return UsageError{*error};
  return o;
}

}  // namespace norva::sweep
