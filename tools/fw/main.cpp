// norva-fw: dumps or writes a receiver's firmware image, optionally verifying what was
// written.
#include "cli.h"
#include "firmware_ops.h"
#include "library_output.h"
#include "receiver.h"
#include "version.h"

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

namespace {

const char* kUsage =
    "Usage: norva-fw [-d DEV] (--dump FILE | --write FILE [--verify])\n"
    "\n"
    "Reads or writes the firmware image of a norva receiver, in 1024-byte blocks, with a\n"
    "progress bar while stderr is a terminal.\n"
    "\n"
    "  -d DEV        classic:N, kestrel:N or a serial number (default: the first classic\n"
    "                receiver, else the first kestrel receiver; norva-info lists them)\n"
    "  --dump FILE   write the receiver's firmware storage to FILE (classic: 133120 bytes,\n"
    "                kestrel: 196608 bytes)\n"
    "  --write FILE  send the image in FILE to the receiver (classic: 1 to 262112 bytes,\n"
    "                kestrel: 1 to 196608 bytes); an image its store cannot hold is refused\n"
    "                before the first block goes out\n"
    "  --verify      after --write, read the firmware back and compare it with FILE; a\n"
    "                mismatch names the first differing offset (only the bytes the receiver\n"
    "                reads back can be compared)\n"
    "  --help        this text\n"
    "  --version     the version\n"
    "\n"
    "Refused while the receiver streams. Exit status: 0 done, 1 failure at run time (no\n"
    "receiver, access denied, USB error, a file that cannot be read or written, a\n"
    "verification mismatch), 2 usage error.\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace norvatools;
  set_program_name("norva-fw");
  divert_library_output();
  std::optional<DeviceRequest> device;
  std::string dump, image;
  bool verify = false;
  ArgWalker w(argc, argv);
  while (!w.done()) {
    const std::string a = w.current();
    bool missing = false;
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, data_out());
      return kExitOk;
    }
    if (a == "--version") {
      std::fprintf(data_out(), "%s\n", version_line("norva-fw").c_str());
      return kExitOk;
    }
    if (auto d = w.value_of("-d", missing)) {
      device = parse_device_request(*d);
      if (!device)
        return report_usage_error("-d takes classic:N, kestrel:N or a serial, not '" + *d + "'");
    } else if (auto f = w.value_of("--dump", missing)) {
      dump = *f;
    } else if (auto f2 = w.value_of("--write", missing)) {
      image = *f2;
    } else if (a == "--verify") {
      verify = true;
      w.advance();
    } else if (missing) {
      return report_usage_error(a + " needs a file name");
    } else {
      return report_usage_error("unknown argument '" + a + "'");
    }
  }
  if (dump.empty() == image.empty())
    return report_usage_error("give exactly one of --dump FILE and --write FILE");
  if (verify && image.empty()) return report_usage_error("--verify goes with --write");

  Failure failure;
  const auto selection = select_receiver(device, failure);
  if (!selection) return report_failure(failure.message);
  const auto rx = open_receiver(*selection, failure);
  if (!rx) return report_failure(failure.message);
  const bool progress = isatty(STDERR_FILENO) != 0;
  if (!dump.empty()) return norvafw::dump_firmware(*rx, dump, progress);
  if (const int rc = norvafw::write_firmware(*rx, image, progress); rc != kExitOk) return rc;
  if (verify) return norvafw::verify_firmware(*rx, image, progress);
  return kExitOk;
}
