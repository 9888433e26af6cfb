// The server's Receiver over the receiver layer (either library), opened the way every tool
// opens it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "receivers/receiver.h"
#include "tools/tcp/receiver.h"

namespace norva_tcp {

// The ring the server streams with: 8 transfers of 262144 samples (32 ms at 8 MS/s). Large
// transfers keep the per-transfer cost (a URB submitted and reaped, a callback) small per
// sample; a stream restarted for a setting still delivers within a few tens of ms.
inline constexpr std::uint32_t kStreamTransfers = 8;
inline constexpr std::uint32_t kStreamTransferSamples = 262144;

// The receiver `request` names (default: the first classic, else the first kestrel), open;
// null with a one-line `failure` when it cannot be found or opened.
std::unique_ptr<Receiver> open_shared_receiver(const norva::receivers::Request& request,
                                               std::string& failure);

}  // namespace norva_tcp
