// The client's commands not yet applied, coalesced: only the latest value of each setting is
// kept (a client that retunes faster than the receiver takes it gets its last frequency, not a
// backlog). A fixed set of slots, so a flood of commands costs no memory.
#pragma once

#include <cstdint>
#include <optional>

#include "rtltcp/command_packet.h"

namespace norva::tcp {

struct PendingSettings {
  std::optional<std::uint32_t> frequency_hz;
  std::optional<std::uint32_t> sample_rate;
  std::optional<bool> manual_gain;
  // Tuner gain (0x04) and gain by index (0x0d) set the same thing: the later one counts.
  struct Gain {
    bool by_index;
    std::uint32_t value;
  };
  std::optional<Gain> gain;
  std::optional<std::int32_t> ppm;
  std::optional<bool> agc;
  std::optional<std::uint32_t> direct_sampling;

  // Keeps `command` in its slot (codes without a setting here are dropped).
  void add(const rtltcp::Command& command);
  bool empty() const;
};

}  // namespace norva::tcp
