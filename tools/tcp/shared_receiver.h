// The server's Receiver over the receiver tools' shared one (either library), opened the way
// every tool opens it.
#pragma once

#include <memory>
#include <optional>

#include "tools/common/receiver.h"
#include "tools/tcp/receiver.h"

namespace norva_tcp {

// The receiver `request` names (default: the first classic, else the first kestrel), open;
// null with a one-line `failure` when it cannot be found or opened.
std::unique_ptr<Receiver> open_shared_receiver(
    const std::optional<norvatools::DeviceRequest>& request, std::string& failure);

}  // namespace norva_tcp
