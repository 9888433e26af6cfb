// Starting COMMAND inside the emulation and waiting for it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace norva::emu {

// Blocks the signals norva-emu waits for (SIGCHLD, SIGUSR1) or passes on (SIGINT, SIGTERM,
// SIGHUP) in the calling thread. Call first in main, before any thread starts, so that every thread
// inherits the mask and only run_command receives them.
void block_forwarded_signals();

// The environment COMMAND runs with: the current one, with the preload libraries
// (colon-separated, umockdev's among them) put first in LD_PRELOAD (UMOCKDEV_DIR already names the
// testbed) and, for programs built with AddressSanitizer, its check of the library order switched
// off.
std::vector<std::string> command_environment(const std::string& preload_libraries);

// Starts `command` (searched in PATH) with `environment` and the default signal dispositions,
// passes on SIGINT, SIGTERM and SIGHUP that another process sends to norva-emu (the
// terminal's own signals reach COMMAND directly) and returns its exit status: its code,
// 128 + the signal that killed it, or 127 when it cannot be started (a message on stderr).
// SIGUSR1 sent to norva-emu is not passed on: it calls `on_unplug` (every receiver is lost).
int run_command(const std::vector<std::string>& command,
                const std::vector<std::string>& environment,
                const std::function<void()>& on_unplug);

}  // namespace norva::emu
