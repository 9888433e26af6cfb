// Finding and opening the receiver named by -d.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "tools/tcp/receiver.h"

namespace norva_tcp {

// The receiver asked for (default: the first classic, else the first kestrel), open; null with
// a one-line `failure` when it cannot be found or opened.
std::unique_ptr<Receiver> open_receiver(const std::optional<std::string>& device,
                                        std::string& failure);

}  // namespace norva_tcp
