// The bus scan behind UsbPresence, through libusb with a context of its own per scan (so the
// scan sees the bus as it is now, with no event thread of ours).
#include "usb_presence.h"

#include <libusb.h>

#include <functional>

namespace norva::soapy {
namespace {

// Calls `visit` with the bus and address of each attached device with `identity`, in bus
// order, until it returns false. False when the bus could not be read.
bool scan(const UsbIdentity& identity, const std::function<bool(uint8_t, uint8_t)>& visit) {
  libusb_context* ctx = nullptr;
  if (libusb_init(&ctx) < 0) return false;
  libusb_device** list = nullptr;
  const ssize_t n = libusb_get_device_list(ctx, &list);
  for (ssize_t i = 0; i < n; ++i) {
    libusb_device_descriptor d{};
    if (libusb_get_device_descriptor(list[i], &d) != 0 || d.idVendor != identity.vendor ||
        d.idProduct != identity.product || d.bcdDevice != identity.release) {
      continue;
    }
    if (!visit(libusb_get_bus_number(list[i]), libusb_get_device_address(list[i]))) break;
  }
  if (n >= 0) libusb_free_device_list(list, 1);
  libusb_exit(ctx);
  return n >= 0;
}

}  // namespace

UsbPresence::UsbPresence(const UsbIdentity& identity, unsigned index) : identity_(identity) {
  unsigned seen = 0;
  scan(identity_, [&](uint8_t bus, uint8_t address) {
    if (seen++ != index) return true;
    place_ = Place{bus, address};
    return false;
  });
}

bool UsbPresence::present() const {
  if (!place_) return true;
  bool found = false;
  const bool read = scan(identity_, [&](uint8_t bus, uint8_t address) {
    found = bus == place_->bus && address == place_->address;
    return !found;
  });
  return found || !read;
}

}  // namespace norva::soapy
