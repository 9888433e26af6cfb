/*
 * Turns one command line from the host into actions. The "t" field picks the command, and the
 * other fields are read by key with the lineproto helpers. Each command then does one of three
 * things: sends rtl_tcp packets through the state's command link, opens a server connection, or
 * sets the streaming flag that sample readers check before writing blocks.
 */
#include "bridge/commands.h"

#include <cstdint>
#include <optional>

#include "bridge/rtl_tcp_client.h"
#include "bridge/tuner_profiles.h"
#include "lineproto/field.h"
#include "lineproto/number.h"
#include "rtltcp/command_packet.h"

namespace netrelay {
namespace {

using enum rtltcp::CommandCode;

// Empty when the key is absent or parse_number gives no value, so callers skip the command instead
// of sending a default.
std::optional<double> number_field(std::string_view line, std::string_view key) {
  const auto text = lineproto::find_field(line, key);
  if (!text) return std::nullopt;
  return lineproto::parse_number(*text);
}

// Only the exact text "true" counts; any other value, or no field at all, is false.
bool is_true(std::string_view line, std::string_view key) {
  const auto text = lineproto::find_field(line, key);
  return text && *text == "true";
}

// AGC sends gain mode 0 and nothing else. Otherwise manual mode 1 goes out before the gain value,
// which is taken from the profile's table at the position gain_position picks from the requested
// index and the table size.
void handle_gain(BridgeState& state, std::string_view line) {
  if (is_true(line, "agc")) {
    state.link.send_command(kSetGainMode, 0);
    return;
  }
  const std::size_t pos = gain_position(number_field(line, "index"), state.gains.size());
  state.link.send_command(kSetGainMode, 1);
  state.link.send_command(kSetTunerGain, static_cast<std::uint32_t>(state.gains[pos]));
}

}  // namespace

void handle_command(BridgeState& state, std::string_view line) {
  const auto t = lineproto::find_field(line, "t");
  if (!t) return;
  const std::string_view cmd = *t;
  if (cmd == "open") {
    open_connection(state, lineproto::find_field(line, "address").value_or(std::string_view{}));
  } else if (cmd == "rate" || cmd == "tune") {
    if (const auto hz = number_field(line, "hz")) {
      // Both commands carry hz the same way, saturated to the unsigned 32-bit range.
      state.link.send_command(cmd == "rate" ? kSetSampleRate : kSetFrequency,
                              lineproto::saturate_u32(*hz));
    }
  } else if (cmd == "ppm") {
    if (const auto v = number_field(line, "v")) {
      // The correction may be negative: it is saturated to signed 32 bits and sent as its
      // two's-complement bit pattern.
      state.link.send_command(kSetFrequencyCorrection,
                              static_cast<std::uint32_t>(lineproto::saturate_i32(*v)));
    }
  } else if (cmd == "gain") {
    handle_gain(state, line);
  } else if (cmd == "bias") {
    state.link.send_command(kSetBiasTee, is_true(line, "on") ? 1 : 0);
  } else if (cmd == "start") {
    state.streaming_enabled.store(true, std::memory_order_relaxed);
  } else if (cmd == "stop") {
    state.streaming_enabled.store(false, std::memory_order_relaxed);
  }
}

}  // namespace netrelay
