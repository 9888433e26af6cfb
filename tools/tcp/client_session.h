// One client from greeting to goodbye: the greeting, the commands (a reader thread that keeps
// the latest value of each setting, and a thread that applies them while the stream runs),
// its channel of the shared receiver (made on the DSP thread) and the sending of 8-bit I/Q
// blocks (the calling thread). The receiver streams while any client is connected.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/tcp/block_queue.h"
#include "tools/tcp/command_handler.h"
#include "tools/tcp/shared_receiver.h"

namespace norva::tcp {

// The ring the server streams with: 8 transfers of 262144 samples (32 ms at 8 MS/s). Large
// transfers keep the per-transfer cost (a URB submitted and reaped, a callback) small per
// sample; a stream restarted for a setting still delivers within a few tens of ms.
inline constexpr std::uint32_t kStreamTransfers = 8;
inline constexpr std::uint32_t kStreamTransferSamples = 262144;

inline constexpr std::size_t kSendBlockBytes = 32768;
// 12.5 MiB at most waiting for a client: 2 s of the highest rate (3.2 MS/s), 2.7 s at GQRX's
// usual 2.4 MS/s, whose reading falls behind by up to about 4 MB on a busy machine.
inline constexpr std::size_t kSendBlockCount = 400;

// No output block for this long while the client is served: the receiver has stopped
// delivering (a receiver that goes away normally ends its stream by itself).
inline constexpr auto kStallLimit = std::chrono::seconds(10);

enum class SessionEnd {
  ClientGone,    // the client closed, a command was cut or a send failed
  ReceiverLost,  // the stream ended by itself (receiver unplugged or failed) or stalled
  Refused,       // the client could not be served (no rate plan); nothing was sent
};

struct SessionResult {
  SessionEnd end;
  std::string detail;  // ReceiverLost: what the stream said; Refused: why
  DropCount dropped;
};

// Runs a session on the connected socket `fd`; the caller closes it afterwards. Shutting the
// socket down from another thread ends the session. `client_left` is set as soon as the
// client is known to be gone (before the session has wound down). `name` names the client in
// the log lines of a client that does not steer.
SessionResult run_session(int fd, SharedReceiver& shared, const StreamSettings& settings,
                          BlockQueue& queue, std::FILE* log, std::atomic<bool>& client_left,
                          const std::string& name);

}  // namespace norva::tcp
