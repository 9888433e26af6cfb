// Opening a receiver, and saying in one line why it could not be opened.
#include <cstdlib>

#include "adapter.h"
#include "device_node.h"
#include "library_messages.h"
#include "receiver.h"

namespace norva::receivers {

namespace {

std::string open_failure(const Selection& s, int code, const std::string& said) {
  const std::string what = "cannot open " + describe(s);
  const Library& library = library_of(s.kind);
  // The node shows a refusal; the library's printed words stay the last resort.
  int usb_error = 0;
  const size_t at = said.find("usb_open error ");
  if (at != std::string::npos) usb_error = std::atoi(said.c_str() + at + 15);
  if (device_node_access(s.kind, s.index) == NodeAccess::kDenied || usb_error == -3) {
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
