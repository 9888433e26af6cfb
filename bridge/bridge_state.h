// Process-wide state of netrelay, created once at start-up and kept until the process exits.
#pragma once

#include <atomic>

#include "bridge/command_link.h"
#include "bridge/output_channel.h"
#include "bridge/tuner_profiles.h"

namespace netrelay {

struct BridgeState {
  OutputChannel output{1};
  CommandLink link;
  // Set by "start", cleared by "stop"; each sample reader loads it once per received block.
  std::atomic<bool> streaming_enabled{false};
  // Gains the "gain" command indexes; replaced by each successful open (command thread only).
  GainList gains{R820T_GAINS};
};

}  // namespace netrelay
