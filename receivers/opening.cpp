// Opening a receiver, and saying in one line why it could not be opened.
#include <libusb.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "adapter.h"
#include "library_messages.h"
#include "receiver.h"

namespace norva::receivers {

namespace {

enum class OpenBlock { kNone, kAccess, kUnknown };

// Looks at the receiver's device node itself: libusb gives its bus and address, the node is
// /dev/bus/usb/BBB/DDD, and access(2) tells whether this process may open it.
OpenBlock check_device_node(const Library& library, unsigned index) {
  libusb_context* ctx = nullptr;
  if (libusb_init(&ctx) < 0) return OpenBlock::kUnknown;
  libusb_device** list = nullptr;
  const ssize_t n = libusb_get_device_list(ctx, &list);
  OpenBlock result = OpenBlock::kUnknown;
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
    if (::access(node, R_OK | W_OK) == 0) {
      result = OpenBlock::kNone;
    } else if (errno == EACCES || errno == EPERM) {
      result = OpenBlock::kAccess;
    }
    break;
  }
  if (n >= 0) libusb_free_device_list(list, 1);
  libusb_exit(ctx);
  return result;
}

std::string open_failure(const Selection& s, int code, const std::string& said) {
  const std::string what = "cannot open " + describe(s);
  const Library& library = library_of(s.kind);
  // The library's printed words stay the last resort, for what the node does not show.
  int usb_error = 0;
  const size_t at = said.find("usb_open error ");
  if (at != std::string::npos) usb_error = std::atoi(said.c_str() + at + 15);
  const OpenBlock node = check_device_node(library, s.index);
  if (node == OpenBlock::kAccess || (node == OpenBlock::kUnknown && usb_error == -3)) {
    return what +
           ": access denied; install the udev rule norva-sdr.rules "
           "(lib/udev/rules.d of the installation) into /etc/udev/rules.d, "
           "then replug the receiver";
  }
  if (said.find("usb_claim_interface error") != std::string::npos) {
    return what + ": its interface cannot be claimed; close the program that uses it";
  }
  if (usb_error != 0) {
    return what + ": USB error " + std::to_string(usb_error) +
           " while opening it; replug it and try again";
  }
  const char* name = library.error_name(code);
  return what + ": " + std::to_string(code) + " (" + (name != nullptr ? name : "unknown") +
         "); replug it and try again";
}

}  // namespace

std::unique_ptr<Receiver> open_receiver(const Selection& selection, std::string& failure) {
  const Library& library = library_of(selection.kind);
  int code = 0;
  std::unique_ptr<Adapter> adapter;
  // What the library prints on a failed open is kept for the diagnosis.
  const std::string said = capture_messages([&] { adapter = library.open(selection.index, code); });
  if (adapter) return std::make_unique<Receiver>(std::move(adapter), selection);
  failure = open_failure(selection, code, said);
  return nullptr;
}

std::unique_ptr<Receiver> open_requested(const Request& request, std::string& failure) {
  const auto selection = select_receiver(request, failure);
  if (!selection) return nullptr;
  return open_receiver(*selection, failure);
}

}  // namespace norva::receivers
