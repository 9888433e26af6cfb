// Finding receivers on the bus, shared by both libraries: each passes its own test of the
// device descriptor (the two receivers differ only in their release number).
#pragma once

#include <libusb.h>

#include <cstdint>
#include <cstring>

#include "library_messages.h"

namespace norva::common {

// Appends one receiver's serial number (or twelve X when it cannot be opened) and a blank.
inline void append_serial(libusb_device* device, const libusb_device_descriptor& desc,
                          char* serials) {
  libusb_device_handle* handle = nullptr;
  if (libusb_open(device, &handle) != 0 || handle == nullptr) {
    std::strcat(serials, "XXXXXXXXXXXX");
  } else {
    // The whole 256-byte buffer: libusb writes at most 255 characters and the terminator.
    unsigned char text[256] = {};
    const int n = libusb_get_string_descriptor_ascii(handle, desc.iSerialNumber, text, sizeof text);
    if (n > 0) std::strcat(serials, reinterpret_cast<const char*>(text));
    libusb_close(handle);
  }
  std::strcat(serials, " ");
}

// Counts the attached receivers that `matches` accepts, on a context of its own; appends their
// serial numbers to serials (not emptied here) when it is non-null. 0 when libusb cannot start.
template <class Matches>
int count_receivers(Matches matches, char* serials) {
  libusb_context* ctx = nullptr;
  if (libusb_init(&ctx) < 0) return 0;
  libusb_device** list = nullptr;
  const ssize_t n = libusb_get_device_list(ctx, &list);
  int count = 0;
  for (ssize_t i = 0; i < n; ++i) {
    libusb_device_descriptor desc{};
    if (libusb_get_device_descriptor(list[i], &desc) != 0 || !matches(desc)) continue;
    if (serials != nullptr) append_serial(list[i], desc, serials);
    ++count;
  }
  if (n >= 0) libusb_free_device_list(list, 1);
  libusb_exit(ctx);
  return count;
}

// The receiver with the given zero-based index among those `matches` accepts, in list order,
// with its descriptor in *desc; null when there are fewer.
template <class Matches>
libusb_device* nth_receiver(libusb_device** list, ssize_t n, uint32_t index, Matches matches,
                            libusb_device_descriptor* desc) {
  uint32_t seen = 0;
  for (ssize_t i = 0; i < n; ++i) {
    libusb_device_descriptor d{};
    if (libusb_get_device_descriptor(list[i], &d) != 0 || !matches(d)) continue;
    if (seen++ == index) {
      *desc = d;
      return list[i];
    }
  }
  return nullptr;
}

// What open prints when the device cannot be opened, with the permission hint for
// LIBUSB_ERROR_ACCESS.
inline void print_open_failure(int code) {
  print_message("usb_open error %d\n", code);
  if (code == LIBUSB_ERROR_ACCESS) {
    print_message("Please fix the device permissions by installing norva-sdr.rules\n");
  }
}

}  // namespace norva::common
