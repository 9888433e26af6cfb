/*
 * Opens a classic receiver by index. With no -d the index is 0; a -d value must start with
 * "classic:" followed by the index. The index is checked against the library's device count before
 * opening. The open device then goes to classic_receiver(), which takes ownership of it. Each
 * failure returns null with a one-line reason.
 */
#include "tools/tcp/open_receiver.h"

#include <norva.h>

#include <string>

#include "tools/tcp/library_receivers.h"

namespace norva_tcp {

std::unique_ptr<Receiver> open_receiver(const std::optional<std::string>& device,
                                        std::string& failure) {
  unsigned index = 0;
  if (device) {
    if (device->rfind("classic:", 0) != 0) {
      failure = "unsupported receiver '" + *device + "'";
      return nullptr;
    }
    // The eight characters of "classic:" are skipped, so "classic:1" gives index 1.
    index = static_cast<unsigned>(std::stoul(device->substr(8)));
  }
  if (norva_rx_get_device_count() <= static_cast<int>(index)) {
    failure = "no receiver found";
    return nullptr;
  }
  norva_dev_t* dev = nullptr;
  int rc = norva_rx_open(&dev, index);
  if (rc != 0) {
    failure = std::string("cannot open the classic receiver: ") + norva_rx_error_name(rc);
    return nullptr;
  }
  return classic_receiver(dev);
}

}  // namespace norva_tcp
