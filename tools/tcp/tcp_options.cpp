/*
 * Parses norva-tcp's arguments into TcpOptions and holds its usage text. parse_tcp_options walks
 * the arguments once with ArgWalker. It returns at the first help, version, unknown or bad option,
 * and when an option is given again the later value replaces the earlier one. Every numeric value
 * goes through parse_unsigned, which accepts what parse_number reads only when it is a whole
 * number within that option's range.
 */
#include "tools/tcp/tcp_options.h"

#include <algorithm>
#include <cmath>

#include "dsp/rate_plan.h"
#include "tools/common/cli.h"

namespace norva::tcp {

namespace {

// Rejects text parse_number cannot read, fractions and values outside [low, high]. A value like
// "2.5" rounds to 3, and its distance of 0.5 is far over 1e-9, so it is rejected.
template <typename T>
std::optional<T> parse_unsigned(const std::string& text, T low, T high) {
  // Whole numbers; rates and frequencies may be written with an exponent (2.4e6) or, as in
  // the other tools, a k, M or G suffix (2.4M).
  const std::optional<double> parsed = norva::tools::parse_number(text);
  if (!parsed) return std::nullopt;
  // A suffix scales a decimal fraction (433.92M): the product is taken to the whole number it
  // stands for when it lies within rounding of one.
  const double v = std::round(*parsed);
  // The tolerance is relative. Near 433920000 it is about 0.43, so a suffix product off by a tiny
  // rounding error still counts as whole.
  if (std::fabs(*parsed - v) > 1e-9 * std::max(1.0, v)) return std::nullopt;
  // The negated form also rejects NaN, since both comparisons are false for it. The range is
  // checked before the cast to T, so the cast never overflows.
  if (!(v >= static_cast<double>(low) && v <= static_cast<double>(high))) return std::nullopt;
  return static_cast<T>(v);
}

}  // namespace

const char* tcp_usage() {
  return "Usage: norva-tcp [-d DEV] [-a ADDRESS] [-p PORT] [-s RATE] [-f HZ] [--clients N]\n"
         "                 [--center HZ] [--span RATE]\n"
         "\n"
         "Serves a classic or kestrel receiver to rtl_tcp clients (SDR++, GQRX, rtl_433,\n"
         "OpenWebRX, netrelay) over TCP: each client sees an R820T tuner and receives 8-bit\n"
         "unsigned I/Q at the sample rate it asks for (225001 to 3200000 S/s), cut out of the\n"
         "receiver's band as a channel of its own: shifted to its frequency, filtered (flat\n"
         "within 0.5 dB up to 0.4 x the rate, at least 60 dB down from 0.5 x the rate on)\n"
         "and resampled. Streaming runs only while a client is connected.\n"
         "\n"
         "Sharing: up to --clients clients at once share the one receiver, each with its own\n"
         "frequency, rate, frequency correction and AGC. The first client steers the\n"
         "receiver: its frequency tunes it (its channel at the centre), its gain, direct\n"
         "sampling and correction set it. A later client's frequency places only its own\n"
         "channel in the receiver's band, and its gain acts on its channel as a digital gain\n"
         "(relative to the receiver's gain); a channel outside the band delivers silence\n"
         "(mid-scale samples) until the band covers it again, with a line on standard error\n"
         "when it goes out and when it comes back. When the steering client leaves, the\n"
         "longest-connected client steers from its next command on; the receiver stays\n"
         "where it is until then. With --center no client steers: the receiver stays at\n"
         "that frequency and every client is a channel in its band.\n"
         "\n"
         "Options:\n"
         "  -d DEV       the receiver: classic:N, kestrel:N (N counted from 0) or a serial\n"
         "               number (default: the first classic receiver, else the first kestrel)\n"
         "  -a ADDRESS   address to listen on (default 127.0.0.1: only this machine; 0.0.0.0\n"
         "               or :: to serve the network)\n"
         "  -p PORT      TCP port (default 1234; 0 takes a free one, named on standard error)\n"
         "  -s RATE      sample rate until the client sets one (default 2048000 S/s)\n"
         "  -f HZ        frequency until the client sets one (default 100000000 Hz)\n"
         "  --clients N  the most clients served at once, 1 to 64 (default 8); one more is\n"
         "               refused (its connection closed at once, a line on standard error)\n"
         "  --center HZ  fix the receiver at HZ: no client steers it\n"
         "  --span RATE  the receiver's sample rate, one it offers (default: the lowest one\n"
         "               that every client rate can be made from, 8 MS/s on both receivers)\n"
         "  --help       this text\n"
         "  --version    the version\n"
         "\n"
         "Gains: the steering client's tuner gains (tenths of dB, the R820T list 0 to\n"
         "49.6 dB) go to the LNA first (17 dB at level 2, 33 dB at level 3), the rest to the\n"
         "VGA in 2 dB steps. Automatic gain mode uses the middle of the list. A client's AGC\n"
         "switch turns on a digital AGC on its output; IF gain, offset tuning, crystal and\n"
         "bias-tee commands are ignored.\n"
         "A client too slow for its stream loses whole buffers of its own (counted on\n"
         "standard error); the others are not affected and the server's memory does not\n"
         "grow. The receiver's buffers are handed to a processing thread through a bounded\n"
         "ring: if that thread falls behind, whole receiver buffers are lost and counted.\n"
         "\n"
         "Exit status: 0 when stopped by SIGINT or SIGTERM, 1 when the receiver cannot be\n"
         "opened or is lost while serving (the clients are closed first), 2 for a usage\n"
         "error.\n";
}

ParseResult parse_tcp_options(const std::vector<std::string>& args) {
  TcpOptions o;
  norva::tools::ArgWalker w(args);
  while (!w.done()) {
    const std::string a = w.current();
    bool missing = false;
    // Help and version win over any argument after them, but an error in an earlier argument has
    // already returned.
    if (norva::tools::is_help_option(a)) return ShowHelp{};
    if (a == "--version") return ShowVersion{};
    // Each option's message covers a missing value and a wrong one alike.
    if (auto device_text = w.value_of("-d", missing); device_text || missing) {
      auto request =
          device_text ? norva::receivers::parse_device_argument(*device_text) : std::nullopt;
      if (!request) return UsageError{"-d needs classic:N, kestrel:N or a serial number"};
      o.device = *request;
    } else if (auto address_text = w.value_of("-a", missing); address_text || missing) {
      // An empty address counts as missing. Nothing more about the address is checked here.
      if (!address_text || address_text->empty())
        return UsageError{"-a needs an address to listen on"};
      o.address = *address_text;
    } else if (auto port_text = w.value_of("-p", missing); port_text || missing) {
      // Port 0 is accepted.
      auto port = port_text ? parse_unsigned<std::uint16_t>(*port_text, 0, 65535) : std::nullopt;
      if (!port) return UsageError{"-p needs a port from 0 to 65535"};
      o.port = *port;
    } else if (auto rate_text = w.value_of("-s", missing); rate_text || missing) {
      // The default rate a client is served with is held to the client rate limits.
      auto rate = rate_text ? parse_unsigned<std::uint32_t>(*rate_text, dsp::kMinClientRate,
                                                            dsp::kMaxClientRate)
                            : std::nullopt;
      if (!rate) return UsageError{"-s needs a sample rate from 225001 to 3200000"};
      o.stream.sample_rate = *rate;
    } else if (auto hz_text = w.value_of("-f", missing); hz_text || missing) {
      // The range is the whole of uint32_t, and 4294967295 is exact as a double, so the upper
      // bound holds exactly.
      auto hz = hz_text ? parse_unsigned<std::uint32_t>(*hz_text, 0, 4294967295u) : std::nullopt;
      if (!hz) return UsageError{"-f needs a frequency in Hz from 0 to 4294967295"};
      o.stream.frequency_hz = *hz;
    } else if (auto n_text = w.value_of("--clients", missing); n_text || missing) {
      auto n = n_text ? parse_unsigned<unsigned>(*n_text, 1, 64) : std::nullopt;
      if (!n) return UsageError{"--clients needs a number of clients from 1 to 64"};
      o.max_clients = *n;
    } else if (auto center_text = w.value_of("--center", missing); center_text || missing) {
      auto hz =
          center_text ? parse_unsigned<std::uint32_t>(*center_text, 1, 4294967295u) : std::nullopt;
      if (!hz) return UsageError{"--center needs a frequency in Hz from 1 to 4294967295"};
      o.center_hz = *hz;
    } else if (auto span_text = w.value_of("--span", missing); span_text || missing) {
      auto rate =
          span_text ? parse_unsigned<std::uint32_t>(*span_text, 1, 4294967295u) : std::nullopt;
      if (!rate) return UsageError{"--span needs a sample rate in S/s"};
      o.span = *rate;
    } else {
      // Anything that matches no option, including a stray value, ends the parse.
      return UsageError{"unknown argument '" + a + "'"};
    }
  }
  // Options not given keep the defaults in TcpOptions.
  return o;
}

}  // namespace norva::tcp
