#include "usb_place.h"

#include <libusb.h>

#include <functional>

#include "adapter.h"

namespace norva::receivers {
namespace {

// Calls `visit` with the place of each attached device of `kind`, in bus order, until it
// returns false. False when the bus could not be read.
bool scan(Kind kind, const std::function<bool(const UsbPlace&)>& visit) {
  const Library& library = library_of(kind);
  libusb_context* ctx = nullptr;
  if (libusb_init(&ctx) < 0) return false;
  libusb_device** list = nullptr;
  const ssize_t n = libusb_get_device_list(ctx, &list);
  for (ssize_t i = 0; i < n; ++i) {
    libusb_device_descriptor d{};
    if (libusb_get_device_descriptor(list[i], &d) != 0 || d.idVendor != library.vendor ||
        d.idProduct != library.product || d.bcdDevice != library.release) {
      continue;
    }
    if (!visit({libusb_get_bus_number(list[i]), libusb_get_device_address(list[i])})) break;
  }
  if (n >= 0) libusb_free_device_list(list, 1);
  libusb_exit(ctx);
  return n >= 0;
}

}  // namespace

std::optional<UsbPlace> find_usb_place(Kind kind, unsigned index) {
  std::optional<UsbPlace> found;
  unsigned seen = 0;
  scan(kind, [&](const UsbPlace& place) {
    if (seen++ != index) return true;
    found = place;
    return false;
  });
  return found;
}

bool still_attached(Kind kind, const UsbPlace& place) {
  bool found = false;
  const bool read = scan(kind, [&](const UsbPlace& p) {
    found = p.bus == place.bus && p.address == place.address;
    return !found;
  });
  return found || !read;
}

}  // namespace norva::receivers
