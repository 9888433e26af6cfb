// Receiver over the two libraries. Each takes ownership of an open device record and closes
// it when destroyed.
#pragma once

#include <memory>

#include "tools/tcp/receiver.h"

struct norva_dev;
struct norva_sdr_dev;

namespace norva_tcp {

std::unique_ptr<Receiver> classic_receiver(norva_dev* dev);
std::unique_ptr<Receiver> kestrel_receiver(norva_sdr_dev* dev);

}  // namespace norva_tcp
