#include "device_node.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "usb_place.h"

namespace norva::receivers {

NodeAccess device_node_access(Kind kind, unsigned index) {
  const std::optional<UsbPlace> place = find_usb_place(kind, index);
  if (!place) return NodeAccess::kUnknown;
  char node[64];
  std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", static_cast<unsigned>(place->bus),
                static_cast<unsigned>(place->address));
  // Opened as libusb opens it: the kernel then decides with this thread's own rights
  // (access(2) would judge a superuser by capabilities the thread may have given up).
  const int fd = ::open(node, O_RDWR | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return NodeAccess::kAllowed;
  }
  return errno == EACCES || errno == EPERM ? NodeAccess::kDenied : NodeAccess::kUnknown;
}

}  // namespace norva::receivers
