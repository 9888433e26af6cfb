// The built programs the end-to-end tests run, and a command line under norva-emu.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace tooltest {

inline const std::string kEmu = NORVA_EMU_PATH;
inline const std::string kInfo = NORVA_INFO_PATH;
inline const std::string kRx = NORVA_RX_PATH;
inline const std::string kFw = NORVA_FW_PATH;

// norva-emu EMU_ARGS -- TOOL TOOL_ARGS
inline std::vector<std::string> under_emu(std::initializer_list<std::string> emu_args,
                                          const std::string& tool,
                                          std::initializer_list<std::string> tool_args) {
  std::vector<std::string> argv{kEmu};
  argv.insert(argv.end(), emu_args);
  argv.push_back("--");
  argv.push_back(tool);
  argv.insert(argv.end(), tool_args);
  return argv;
}

}  // namespace tooltest
