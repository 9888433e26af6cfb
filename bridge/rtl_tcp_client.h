// Opening a connection to an rtl_tcp server.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bridge/bridge_state.h"
#include "rtltcp/greeting.h"

namespace netrelay {

// Connects to the server named by `address` (the "open" text, ":1234" appended when it has no
// colon), checks the 12-byte greeting, writes the "info" record, hands the connection to the
// command link and starts its sample reader. On failure writes the "error" record and ends
// the process with status 1; it then does not return.
void open_connection(BridgeState& state, std::string_view address);

using rtltcp::greeting_tuner_type;

// The "error" record of an open that could not connect, quoting `reason`.
std::string no_connection_record(std::string_view reason);

}  // namespace netrelay
