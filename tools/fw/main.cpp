// norva-fw: dumps or writes a receiver's firmware image, optionally verifying what was
// written.
#include "cli.h"
#include "command_line.h"
#include "firmware_ops.h"
#include "receiver.h"

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

namespace {

// Passed with the parse result to answer_command_line; the options and limits it lists have to
// match what parse_fw_options accepts and what the firmware operations enforce.
const char* kUsage =
    "Usage: norva-fw [-d DEV] (--dump FILE | --write FILE [--verify])\n"
    "\n"
    "Reads or writes the firmware image of a norva receiver, in 1024-byte blocks, with a\n"
    "progress bar while stderr is a terminal.\n"
    "\n"
    "  -d DEV        classic:N, kestrel:N or a serial number (default: the first classic\n"
    "                receiver, else the first kestrel receiver; norva-info lists them)\n"
    "  --dump FILE   write the receiver's firmware storage to FILE ('-': standard output;\n"
    "                classic: 133120 bytes, kestrel: 196608 bytes)\n"
    "  --write FILE  send the image in FILE ('-': standard input) to the receiver (classic:\n"
    "                1 to 262112 bytes, kestrel: 1 to 196608 bytes); an image its store\n"
    "                cannot hold is refused before the first block goes out\n"
    "  --verify      after --write, read the firmware back and compare it with FILE; a\n"
    "                mismatch names the first differing offset (only the bytes the receiver\n"
    "                reads back can be compared)\n"
    "  --help        this text\n"
    "  --version     the version\n"
    "\n"
    "Refused while the receiver streams. Exit status: 0 done, 1 failure at run time (no\n"
    "receiver, access denied, USB error, a file that cannot be read or written, a\n"
    "verification mismatch), 2 usage error.\n";

struct FwOptions {
  norva::receivers::Request device;  // -d; nothing set: the default receiver
  std::string dump, image;
  bool verify = false;
};

// Walks the arguments left to right, so --help or --version ends parsing at once, but only if no
// earlier argument was already refused. A repeated --dump or --write keeps the last file name.
norva::tools::ParseResult<FwOptions> parse_fw_options(int argc, char** argv) {
  using norva::tools::UsageError;
  FwOptions o;
  norva::tools::ArgWalker w(argc, argv);
  while (!w.done()) {
    const std::string a = w.current();
    // Set by value_of when an option it was asked about appears without a value; it is checked
    // only after every option has failed to match, so "--write" as the last argument gives
    // "--write needs a file name" and not "unknown argument".
    bool missing = false;
    if (norva::tools::is_help_option(a)) return norva::tools::ShowHelp{};
    if (a == "--version") return norva::tools::ShowVersion{};
    if (auto d = w.value_of("-d", missing)) {
      if (auto error = norva::tools::take_device_option(*d, o.device)) return UsageError{*error};
    } else if (auto f = w.value_of("--dump", missing)) {
      o.dump = *f;
    } else if (auto f2 = w.value_of("--write", missing)) {
      o.image = *f2;
    } else if (a == "--verify") {
      // --verify takes no value, so it moves the walker on itself.
      o.verify = true;
      w.advance();
    } else if (missing) {
      return UsageError{a + " needs a file name"};
    } else {
      return UsageError{"unknown argument '" + a + "'"};
    }
  }
  // Equal emptiness means neither or both were given: "--dump a --write b" is refused here, and so
  // is a bare "-d classic:0".
  if (o.dump.empty() == o.image.empty())
    return UsageError{"give exactly one of --dump FILE and --write FILE"};
  if (o.verify && o.image.empty()) return UsageError{"--verify goes with --write"};
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace norva::tools;
  set_program_name("norva-fw");
  const auto parsed = parse_fw_options(argc, argv);
  if (const auto status = answer_command_line(parsed, "norva-fw", kUsage, stdout)) {
    return *status;
  }
  // std::get throws unless parsed holds FwOptions; main relies on answer_command_line returning a
  // status for every other alternative.
  const FwOptions& o = std::get<FwOptions>(parsed);

  // The image is read once, before the receiver is opened: standard input cannot be read
  // again for --verify.
  norva::fw::Image image;
  if (!o.image.empty()) {
    // A file that cannot be read fails before any receiver is opened, so a bad path never touches
    // the device.
    if (const int rc = norva::fw::load_image(o.image, image); rc != kExitOk) return rc;
  }

  std::string failure;
  const auto rx = norva::receivers::open_requested(o.device, failure);
  if (!rx) return report_failure(failure);
  const bool progress = isatty(STDERR_FILENO) != 0;
  // A dump never reaches write_firmware; image stays empty on this path.
  if (!o.dump.empty()) return norva::fw::dump_firmware(*rx, o.dump, progress);
  if (const int rc = norva::fw::write_firmware(*rx, image, progress); rc != kExitOk) return rc;
  // Verification runs only after write_firmware returned kExitOk, against the same bytes that were
  // sent.
  if (o.verify) return norva::fw::verify_firmware(*rx, image, progress);
  return kExitOk;
}
