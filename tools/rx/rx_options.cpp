/*
 * Turns the norva-rx command line into RxOptions, or into a help, version or usage-error result,
 * and holds the usage text. parse_rx_options walks the arguments once, trying each value-taking
 * option in turn and returning at the first bad value, while a bare argument becomes OUT. Required
 * and mutually exclusive options are checked only after the walk, so an error in one argument is
 * reported before a missing -f or -s.
 */
#include "rx_options.h"

#include "cli.h"

namespace norva::rx {

using norva::tools::parse_count;
using norva::tools::parse_number;

// Kept in step by hand with parse_rx_options: each option named here has a branch there, and the
// gain ranges 0 to 3 and 0 to 31 are the limits passed to parse_count.
const char* rx_usage() {
  return "Usage: norva-rx [-d DEV] -f HZ -s RATE [-b HZ] [--lna N] [--vga N]\n"
         "                (-n SAMPLES | -t SECONDS) [-F cf32|cs16|wav] [--spectrum FILE.svg] OUT\n"
         "\n"
         "Records complex samples from a norva receiver into OUT ('-' for standard output):\n"
         "exactly SAMPLES samples, or RATE x SECONDS (rounded) at the rate actually set.\n"
         "\n"
         "  -d DEV        classic:N, kestrel:N or a serial number (default: the first classic\n"
         "                receiver, else the first kestrel receiver; norva-info lists them)\n"
         "  -f HZ         frequency to tune to; numbers may end in k, M or G (433.92M)\n"
         "  -s RATE       sample rate (the receiver takes the nearest of its rates)\n"
         "  -b HZ         filter bandwidth (default: chosen with the rate)\n"
         "  --lna N       LNA gain, 0 to 3\n"
         "  --vga N       VGA gain, 0 to 31\n"
         "  -n SAMPLES    number of complex samples to record\n"
         "  -t SECONDS    time to record\n"
         "  -F FORMAT     cf32: float32 I,Q little-endian, the libraries' own output (default)\n"
         "                cs16: int16 I,Q, the floats scaled by 32767 and clamped\n"
         "                wav:  two-channel 16-bit WAV (I left, Q right) with the rate in its\n"
         "                      header\n"
         "  --spectrum F  also write the averaged power spectrum of the recording as an SVG\n"
         "                picture (dBFS over Hz around the tuned frequency) and print where its\n"
         "                peak lies; FILE must be writable and not OUT itself (checked before\n"
         "                recording); '-' for standard output when OUT is a file\n"
         "  --help        this text\n"
         "  --version     the version\n"
         "\n"
         "While stderr is a terminal a progress line shows the samples recorded, the rate\n"
         "achieved and the buffers lost (dropped because OUT did not keep up). Ctrl-C or\n"
         "SIGTERM stops cleanly: OUT holds every whole sample received until then (a WAV\n"
         "header is patched to the true length where OUT can be rewritten) and the receiver is\n"
         "closed; the exit status is then 0 (3 if buffers were lost before).\n"
         "\n"
         "Exit status: 0 done, 1 failure at run time (no receiver, access denied, USB error,\n"
         "OUT not writable, a frequency outside the receiver's range), 2 usage error, 3 the\n"
         "recording has gaps: buffers were lost because OUT did not keep up (a line on stderr\n"
         "names the sample offset of each gap and the samples missing there).\n";
}

ParseResult parse_rx_options(int argc, char** argv) {
  RxOptions o;
  bool have_f = false, have_s = false;
  norva::tools::ArgWalker w(argc, argv);
  while (!w.done()) {
    const std::string a = w.current();
    bool missing = false;
    // Checked before the argument is read as anything else, so "--help" wins over later arguments
    // and over missing required options, but not over a bad argument before it.
    if (norva::tools::is_help_option(a)) return ShowHelp{};
    if (a == "--version") return ShowVersion{};
    // An option given twice takes its last value, since every branch just assigns; only a second
    // OUT is refused.
    if (auto v = w.value_of("-d", missing)) {
      if (auto error = norva::tools::take_device_option(*v, o.device)) return UsageError{*error};
    } else if (auto f = w.value_of("-f", missing)) {
      const auto n = parse_number(*f);
      // Only zero and negative values are refused here; whether the receiver can tune there is not
      // checked in this function.
      if (!n || *n <= 0) return UsageError{"-f takes a frequency in Hz, not '" + *f + "'"};
      o.frequency_hz = *n;
      have_f = true;
    } else if (auto s = w.value_of("-s", missing)) {
      const auto n = parse_number(*s);
      if (!n || *n <= 0) return UsageError{"-s takes a sample rate in Hz, not '" + *s + "'"};
      o.rate_hz = *n;
      have_s = true;
    } else if (auto b = w.value_of("-b", missing)) {
      const auto n = parse_number(*b);
      if (!n || *n <= 0) return UsageError{"-b takes a bandwidth in Hz, not '" + *b + "'"};
      o.bandwidth_hz = *n;
    } else if (auto lna = w.value_of("--lna", missing)) {
      const auto n = parse_count(*lna, 3);
      if (!n) return UsageError{"--lna takes 0 to 3, not '" + *lna + "'"};
      o.lna = static_cast<unsigned>(*n);
    } else if (auto vga = w.value_of("--vga", missing)) {
      const auto n = parse_count(*vga, 31);
      if (!n) return UsageError{"--vga takes 0 to 31, not '" + *vga + "'"};
      o.vga = static_cast<unsigned>(*n);
    } else if (auto count = w.value_of("-n", missing)) {
      const auto n = parse_count(*count);
      // A zero count is refused separately, as a recording needs at least one sample.
      if (!n || *n == 0)
        return UsageError{"-n takes a number of samples from 1, not '" + *count + "'"};
      o.samples = *n;
    } else if (auto t = w.value_of("-t", missing)) {
      const auto n = parse_number(*t);
      if (!n || *n <= 0) return UsageError{"-t takes a time in seconds above 0, not '" + *t + "'"};
      o.seconds = *n;
    } else if (auto fmt = w.value_of("-F", missing)) {
      // Only these exact lowercase names are accepted; "CF32" is a usage error.
      if (*fmt == "cf32") {
        o.format = Format::kCf32;
      } else if (*fmt == "cs16") {
        o.format = Format::kCs16;
      } else if (*fmt == "wav") {
        o.format = Format::kWav;
      } else {
        return UsageError{"-F takes cf32, cs16 or wav, not '" + *fmt + "'"};
      }
    } else if (auto svg = w.value_of("--spectrum", missing)) {
      // Only an empty name is refused here; the usage text's other rules for FILE (writable, not
      // OUT) are not checked in this function.
      if (svg->empty()) return UsageError{"--spectrum needs a file name"};
      o.spectrum_path = *svg;
    } else if (missing) {
      return UsageError{a + " needs a value"};
    } else if (a.size() > 1 && a[0] == '-') {
      return UsageError{"unknown option '" + a + "'"};
    } else {
      if (!o.out_path.empty()) return UsageError{"more than one OUT given ('" + a + "')"};
      o.out_path = a;
      w.advance();
    }
  }
  if (!have_f) return UsageError{"-f HZ is required"};
  if (!have_s) return UsageError{"-s RATE is required"};
  // True when neither or both were given: "-n 1000 -t 2" and a command with neither are both
  // refused.
  if (o.samples.has_value() == o.seconds.has_value()) {
    return UsageError{"give exactly one of -n SAMPLES and -t SECONDS"};
  }
  // Checked last, so a command missing several things reports -f first, then -s, then -n/-t, then
  // OUT.
  if (o.out_path.empty()) return UsageError{"OUT is required (a file name, or - for stdout)"};
  return o;
}

}  // namespace norva::rx
