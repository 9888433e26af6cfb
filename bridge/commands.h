// Carrying out one host command line.
#pragma once

#include <string_view>

#include "bridge/bridge_state.h"

namespace netrelay {

// Looks up "t" and runs the command; unknown, missing or malformed input is ignored.
void handle_command(BridgeState& state, std::string_view line);

}  // namespace netrelay
