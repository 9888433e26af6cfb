#include "device_node.h"

#include <fcntl.h>
#include <libusb.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "adapter.h"

namespace norva::receivers {

NodeAccess device_node_access(Kind kind, unsigned index) {
  const Library& library = library_of(kind);
  libusb_context* ctx = nullptr;
  if (libusb_init(&ctx) < 0) return NodeAccess::kUnknown;
  libusb_device** list = nullptr;
  const ssize_t n = libusb_get_device_list(ctx, &list);
  NodeAccess result = NodeAccess::kUnknown;
  unsigned seen = 0;
  for (ssize_t i = 0; i < n; ++i) {
    libusb_device_descriptor d{};
    if (libusb_get_device_descriptor(list[i], &d) != 0 || d.idVendor != library.vendor ||
        d.idProduct != library.product || d.bcdDevice != library.release) {
      continue;
    }
    if (seen++ != index) continue;
    char node[64];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u",
                  static_cast<unsigned>(libusb_get_bus_number(list[i])),
                  static_cast<unsigned>(libusb_get_device_address(list[i])));
    // Opened as libusb opens it: the kernel then decides with this thread's own rights
    // (access(2) would judge a superuser by capabilities the thread may have given up).
    const int fd = ::open(node, O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      result = NodeAccess::kAllowed;
    } else if (errno == EACCES || errno == EPERM) {
      result = NodeAccess::kDenied;
    }
    break;
  }
  if (n >= 0) libusb_free_device_list(list, 1);
  libusb_exit(ctx);
  return result;
}

}  // namespace norva::receivers
