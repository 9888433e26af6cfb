/*
 * Parses norva-emu's command line into EmuOptions, holds its usage text and makes the emulated
 * receivers' serial numbers. parse_emu_options walks the arguments left to right, taking option
 * values through the value lambda. It stops at "--" or at the first word not starting with '-',
 * and the rest becomes COMMAND. Checks that involve several options run after the loop, so option
 * order does not matter for them. The counts replace EmuOptions' defaults only when --classic or
 * --kestrel appeared.
 */
#include "emu_options.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace norva::emu {

namespace {

// Digits only and at most three of them, so no sign, space or overflow reaches strtoul: "032"
// gives 32, while "33", "" and "+1" are refused.
bool parse_count(const std::string& text, unsigned& out) {
  if (text.empty() || text.size() > 3) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const unsigned long v = std::strtoul(text.c_str(), nullptr, 10);
  // The bound is kMaxReceiversPerKind (32), the upper end of the 0 to 32 in the error text.
  if (v > kMaxReceiversPerKind) return false;
  out = static_cast<unsigned>(v);
  return true;
}

// Numbers from 1 in nine zero-padded digits: index 0 with "NVC" gives "NVC000000001", which is 12
// characters and fits the 32-byte buffer.
std::string serial(const char* prefix, unsigned index) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%09u", prefix, index + 1);
  return text;
}

}  // namespace

// A static literal, so callers print it and never free it; the ranges it states (0 to 32, -140 to
// 0, 1 to 1000) are the ones parse_emu_options enforces.
const char* emu_usage() {
  return "Usage: norva-emu [--classic N] [--kestrel N]\n"
         "                 [--signal tone:HZ_OFFSET|ook:HZ_OFFSET|noise|silence|tones:LIST]\n"
         "                 [--noise DBFS] [--scan-dwell BUFFERS]\n"
         "                 [--deny] [--fast] [--fw-readonly] -- COMMAND [ARGS...]\n"
         "\n"
         "Runs COMMAND (any program: a host application, norva-info, norva-rx, a script) against\n"
         "emulated norva receivers under the real libusb, and exits with COMMAND's exit status\n"
         "(128 + the signal number when COMMAND was killed by a signal, 127 when it cannot be\n"
         "started). COMMAND and the programs it starts see the emulated receivers only.\n"
         "\n"
         "Options:\n"
         "  --classic N     N emulated classic receivers (0 to 32; default 1 when neither\n"
         "                  --classic nor --kestrel is given, else 0)\n"
         "  --kestrel N     N emulated kestrel receivers (0 to 32, default 0)\n"
         "  --signal S      what the receivers' antenna gets (default tone:100000):\n"
         "                    tone:HZ_OFFSET  a tone HZ_OFFSET Hz (may be negative or fractional)\n"
         "                                    from the frequency tuned when streaming starts;\n"
         "                                    it stays on that radio frequency, so a program\n"
         "                                    that retunes while streaming sees it move\n"
         "                    ook:HZ_OFFSET   on-off-keyed bursts of such a carrier: every 100 ms\n"
         "                                    10 pulses, each 500 us on and 1000 us off, then\n"
         "                                    silence; timed in samples at the rate set, the\n"
         "                                    first burst at the start of a stream, the\n"
         "                                    carrier's phase running on through the silences\n"
         "                    noise           white noise\n"
         "                    silence         nothing (mid-scale samples)\n"
         "                    tones:RF@DBFS,RF@DBFS,...\n"
         "                                    a scene of carriers at fixed radio frequencies\n"
         "                                    (Hz, with k, M or G) and levels (dBFS as the\n"
         "                                    libraries' floats show them), each present\n"
         "                                    whenever the receiver is tuned or hopped near it,\n"
         "                                    over white noise (--noise); e.g.\n"
         "                                    tones:433.92M@-30,868.3M@-40,1090M@-35\n"
         "                                    The converter's full scale is -12.042 dBFS: the\n"
         "                                    carriers' amplitudes and the noise's peak (3.46\n"
         "                                    times its RMS per lane) add up to at most that,\n"
         "                                    else the scene is refused (one carrier over the\n"
         "                                    default floor: at most -12.05)\n"
         "                  The tone is 4096 counts per lane (-18 dBFS in the libraries' floats),\n"
         "                  the keyed carrier 8000 counts (-12 dBFS), the noise 1024 counts RMS\n"
         "                  per lane (-30 dBFS), at the sample rate set.\n"
         "  --noise DBFS    the noise floor of a tones: scene, total power in dBFS over the band\n"
         "                  (default -90; from -140 to 0, and within full scale with the "
         "carriers)\n"
         "  --scan-dwell N  buffers the kestrel receivers stay on each hop of a scan list (1 to\n"
         "                  1000, default 1); the first buffer of a hop carries its tag,\n"
         "                  and its first 50 us after the tag a strong carrier a quarter of\n"
         "                  the rate above the hop while the tuner settles\n"
         "  --deny          opening a receiver fails with access denied (as without the udev\n"
         "                  rule norva-sdr.rules); listing still finds the receivers\n"
         "  --fast          deliver samples as fast as the emulation can, not at the sample rate\n"
         "  --fw-readonly   the classic receivers acknowledge firmware writes but keep their\n"
         "                  old firmware (a worn-out store: norva-fw --verify then reports the\n"
         "                  first differing offset)\n"
         "  --help          this text\n"
         "  --version       the version\n"
         "\n"
         "Receivers and serial numbers (fixed, in this order on the bus):\n"
         "  classic receiver i (0-based, -d classic:i): serial NVC000000001, NVC000000002, ...\n"
         "  kestrel receiver i (-d kestrel:i):          serial NVK000000001, NVK000000002, ...\n"
         "  classic: manufacturer \"Norva\", product \"Norva classic receiver\", hardware "
         "revision\n"
         "  \"2.1.0\", firmware \"2.4.0 Nov 10 2026\"; kestrel: manufacturer \"Norva\", product\n"
         "  \"Norva kestrel receiver\", hardware revision \"3.0\", firmware \"3.1.0 Nov 12 "
         "2026\".\n"
         "\n"
         "Limits (as tested): up to 32 receivers of each kind, all of them open in one\n"
         "program at once if it likes, beside any number of other files and sockets; scene\n"
         "levels up to the converter's full scale (-12.042 dBFS). Throughput: the samples of\n"
         "bulk transfers pass through shared memory (/dev/shm), only the requests through\n"
         "umockdev's socket. With the libraries' default transfers one receiver streams the\n"
         "classic's 80 MS/s and the kestrel's 50 MS/s in real time on two otherwise idle\n"
         "cores (0.007 and 0.012 of a core per million complex samples/s, norva-emu and\n"
         "COMMAND together, most of it the library's conversion in COMMAND), and with --fast\n"
         "about 230 MS/s from the classic (1 MiB transfers) and 115 from the kestrel (256 KiB\n"
         "transfers: four times the socket round trips per sample). One core makes the\n"
         "signal at thousands of MS/s for a tone a whole number of Hz from the tuning, about\n"
         "300 MS/s for another tone or ook, 240 for a scene of one carrier (180 of four), 90\n"
         "to 125 for noise. On a busy machine it delivers less; above the limit the samples\n"
         "arrive late, not lost: the stream runs slower than the rate set. Without /dev/shm,\n"
         "or with NORVA_EMU_PLAIN_BULK=1 in the environment, the samples go through the\n"
         "socket too (about two thirds of the speed with --fast). Small transfers cost more\n"
         "per sample.\n"
         "\n"
         "How it works: norva-emu builds a umockdev testbed (a fake /sys and /dev), starts\n"
         "COMMAND with umockdev's preload library (LD_PRELOAD) and UMOCKDEV_DIR pointing at it,\n"
         "and answers every USB request of COMMAND from its own process. Its own preload\n"
         "library, ahead of umockdev's, connects COMMAND's files of the emulated receivers to\n"
         "the testbed, passes their bulk data through shared memory, and opens other /dev\n"
         "files directly (umockdev's keeps at most 50 of them and aborts the program\n"
         "beyond). Ctrl-C reaches COMMAND from the terminal;\n"
         "SIGINT, SIGTERM and SIGHUP sent to norva-emu are passed on to it.\n"
         "SIGUSR1 sent to norva-emu unplugs every emulated receiver: streams end as when a\n"
         "receiver is pulled out, and nothing answers any more (for testing device loss).\n";
}

std::string classic_serial(unsigned index) { return serial("NVC", index); }
std::string kestrel_serial(unsigned index) { return serial("NVK", index); }

// Returns one of ShowHelp, ShowVersion, UsageError or the filled EmuOptions; the first problem
// found ends parsing.
ParseResult parse_emu_options(const std::vector<std::string>& args) {
  EmuOptions options;
  // The counts are collected apart from options: "--kestrel 2 -- cmd" yields classic 0 and kestrel
  // 2, while no count option keeps the default of one classic receiver.
  bool counts_given = false;
  unsigned classic = 0;
  unsigned kestrel = 0;
  std::optional<double> noise;
  // Declared outside the loop so that after a break it indexes COMMAND's first word; the value
  // lambda also advances it.
  size_t i = 0;
  // On success it moves i onto the value; at the end of args it fails without moving i, and `out`
  // stays empty.
  auto value = [&](std::string& out) {  // the option's argument
    if (i + 1 >= args.size()) return false;
    out = args[++i];
    return true;
  };
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string v;
    // "--" itself is consumed, so COMMAND starts at the next argument.
    if (a == "--") {
      ++i;
      break;
    }
    // Help and version return at once, but an earlier malformed option has already failed:
    // "--classic 99 --help" reports the count.
    if (norva::tools::is_help_option(a)) return ShowHelp{};
    if (a == "--version") return ShowVersion{};
    if (a == "--classic" || a == "--kestrel") {
      unsigned n = 0;
      if (!value(v) || !parse_count(v, n)) {
        return UsageError{a + " needs a count from 0 to 32"};
      }
      (a == "--classic" ? classic : kestrel) = n;
      counts_given = true;
    } else if (a == "--signal") {
      if (!value(v)) {
        return UsageError{
            "--signal needs tone:HZ_OFFSET, ook:HZ_OFFSET, noise, silence or tones:LIST"};
      }
      const auto choice = usbemu::parse_signal(v);
      if (!choice) {
        return UsageError{
            "unknown signal '" + v +
            "': use tone:HZ_OFFSET, ook:HZ_OFFSET, noise, silence or tones:RF@DBFS,..."};
      }
      // A later --signal replaces an earlier one.
      options.signal = *choice;
    } else if (a == "--noise") {
      char* end = nullptr;
      // With no value, v stays empty and the check below fails before `end`, still null, is read.
      // The range test written as !(in range) also refuses "nan", since both comparisons are
      // false. "-90dB" fails at *end.
      const double db = value(v) ? std::strtod(v.c_str(), &end) : 1.0;
      if (v.empty() || end == v.c_str() || *end != '\0' || !(db >= -140.0 && db <= 0.0)) {
        return UsageError{"--noise needs a level in dBFS from -140 to 0"};
      }
      noise = db;
    } else if (a == "--scan-dwell") {
      char* end = nullptr;
      // strtoul would accept a leading minus by negating the value, so it is refused explicitly.
      // "abc" leaves end at the start and n at 0, failing twice, and a missing value is caught by
      // v.empty() before end is read.
      const unsigned long n = value(v) ? std::strtoul(v.c_str(), &end, 10) : 0;
      if (v.empty() || v[0] == '-' || *end != '\0' || n == 0 || n > 1000) {
        return UsageError{"--scan-dwell needs a count of buffers from 1 to 1000"};
      }
      options.scan_dwell = static_cast<unsigned>(n);
    } else if (a == "--deny") {
      options.deny = true;
    } else if (a == "--fast") {
      options.fast = true;
    } else if (a == "--fw-readonly") {
      options.fw_readonly = true;
    } else if (!a.empty() && a[0] == '-') {
      return UsageError{"unknown option '" + a + "'"};
    } else {
      // Options after COMMAND's first word belong to COMMAND: in "norva-emu norva-rx --fast",
      // --fast goes to norva-rx.
      break;  // COMMAND without "--"
    }
  }
  // Checked after the loop, so "--noise -80" may come before or after "--signal tones:...".
  if (noise) {
    if (options.signal.kind != usbemu::SignalKind::kScene) {
      return UsageError{"--noise goes with a scene (--signal tones:...)"};
    }
    options.signal.noise_dbfs = *noise;
  }
  // Runs on whatever signal was chosen, after the noise level has been applied, so that level
  // counts toward the clipping check.
  if (const auto clipping = usbemu::scene_clipping(options.signal)) {
    return UsageError{*clipping + "; lower its levels"};
  }
  // min keeps the start within args; when "--" was the last argument, COMMAND is empty and refused
  // below.
  options.command.assign(args.begin() + static_cast<std::ptrdiff_t>(std::min(i, args.size())),
                         args.end());
  if (options.command.empty())
    return UsageError{"no COMMAND given (norva-emu [OPTIONS] -- COMMAND)"};
  // Only now do the counts overwrite the defaults, and both are set together, so an unnamed kind
  // becomes 0.
  if (counts_given) {
    options.classic = classic;
    options.kestrel = kestrel;
  }
  return options;
}

}  // namespace norva::emu
