// The thread that relays one server connection's sample stream to standard output.
#pragma once

#include <memory>

#include "bridge/bridge_state.h"

namespace netrelay {

// Starts a detached reader on `fd` (its own duplicate of the connection's socket), which it
// owns from now on. Returns false if the thread could not be started.
bool start_sample_reader(BridgeState& state, int fd, std::shared_ptr<ReaderControl> control);

}  // namespace netrelay
