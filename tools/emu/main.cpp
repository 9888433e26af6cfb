// norva-emu: runs any program against emulated norva receivers (umockdev under the real
// libusb); see emu_usage() for what it offers.
#include "child_process.h"
#include "emu_options.h"
#include "emulated_bus.h"
#include "version.h"

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#ifndef NORVA_UMOCKDEV_PRELOAD
#define NORVA_UMOCKDEV_PRELOAD "libumockdev-preload.so.0"
#endif
#ifndef NORVA_EMU_PRELOAD_INSTALLED
#define NORVA_EMU_PRELOAD_INSTALLED "libnorva-emu-preload.so"
#endif

namespace {

// norva-emu's own preload library (it keeps COMMAND's /dev files out of umockdev's table):
// beside this program in a build folder, else where it is installed.
std::string own_preload_library() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::filesystem::path beside = self.parent_path() / "libnorva-emu-preload.so";
  if (!error && std::filesystem::exists(beside, error)) return beside.string();
  return NORVA_EMU_PRELOAD_INSTALLED;
}
// How long programs that COMMAND left running get, after it ended, to close the receivers
// they lost.
constexpr std::chrono::seconds kOutlivingProgramsLimit{10};
}  // namespace

int main(int argc, char** argv) {
  norva::emu::block_forwarded_signals();
  const std::vector<std::string> args(argv + 1, argv + argc);
  const norva::emu::ParseResult parsed = norva::emu::parse_emu_options(args);
  if (std::holds_alternative<norva::emu::ShowHelp>(parsed)) {
    std::fputs(norva::emu::emu_usage(), stdout);
    return 0;
  }
  if (std::holds_alternative<norva::emu::ShowVersion>(parsed)) {
    std::printf("%s\n", norva::tools::version_line("norva-emu").c_str());
    return 0;
  }
  if (const auto* error = std::get_if<norva::emu::UsageError>(&parsed)) {
    std::fprintf(stderr, "norva-emu: %s; see norva-emu --help\n", error->message.c_str());
    return 2;
  }
  const auto& options = std::get<norva::emu::EmuOptions>(parsed);
  // umockdev copies every bulk buffer (1 MiB with the tools' defaults) in freshly allocated
  // memory: from the heap, rather than from pages mapped and zeroed anew for each transfer.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  // Testbed folders of runs that were killed (SIGKILL leaves them behind).
  usbemu::remove_abandoned_testbeds();
  int status = 0;
  {
    norva::emu::EmulatedBus bus(options);
    status = norva::emu::run_command(
        options.command,
        norva::emu::command_environment(own_preload_library() + ":" + NORVA_UMOCKDEV_PRELOAD),
        [&bus] { bus.unplug_all(); });
    bus.release_outliving_programs(kOutlivingProgramsLimit);
  }
  return status;
}
