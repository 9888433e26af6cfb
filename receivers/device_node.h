// Whether this process may open a receiver's device node, seen by the layer itself rather
// than read from what a library printed.
#pragma once

#include "receiver.h"

namespace norva::receivers {

enum class NodeAccess { kAllowed, kDenied, kUnknown };

// Finds receiver `index` of `kind` on the bus (libusb's own listing, in the libraries' order),
// takes its node /dev/bus/usb/BBB/DDD from the bus number and address, and opens it for
// reading and writing (closed at once). kUnknown when the receiver or libusb cannot be found,
// or the node fails for another reason.
NodeAccess device_node_access(Kind kind, unsigned index);

}  // namespace norva::receivers
