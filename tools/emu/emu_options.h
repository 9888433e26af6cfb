// Command line of norva-emu.
#pragma once

#include "command_line.h"
#include "usbemu/signal.h"

#include <string>
#include <variant>
#include <vector>

namespace norva::emu {

struct EmuOptions {
  unsigned classic = 1;  // one classic receiver when neither count is given
  unsigned kestrel = 0;
  usbemu::SignalChoice signal{usbemu::SignalKind::kTone, 100000.0};
  unsigned scan_dwell = 1;           // buffers per hop of a kestrel scan list
  bool deny = false;                 // opening fails with access denied
  bool fast = false;                 // samples as fast as the emulation goes, not at the rate set
  bool fw_readonly = false;          // firmware writes acknowledged but not stored
  std::vector<std::string> command;  // COMMAND [ARGS...]
};

using norva::tools::ShowHelp;
using norva::tools::ShowVersion;
using norva::tools::UsageError;
using ParseResult = norva::tools::ParseResult<EmuOptions>;

ParseResult parse_emu_options(const std::vector<std::string>& args);

// The usage text printed by --help.
const char* emu_usage();

// The fixed serial numbers: classic receiver i (0-based) is "NVC" and i + 1 in nine digits
// (NVC000000001, NVC000000002, ...), kestrel receiver i "NVK" likewise (NVK000000001, ...).
std::string classic_serial(unsigned index);
std::string kestrel_serial(unsigned index);

// At most this many receivers of each kind (the emulated bus has 126 addresses).
inline constexpr unsigned kMaxReceiversPerKind = 32;

}  // namespace norva::emu
