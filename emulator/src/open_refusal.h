// Making libusb_open fail with LIBUSB_ERROR_ACCESS for a chosen device.
#pragma once

#include <string>

namespace usbemu {

// Takes all permissions away from the device node at `path`. For the superuser that alone
// is not enough, so the calling thread (and threads and programs it starts later) also drop the
// capabilities that bypass file permissions; open() of the node then fails with EACCES,
// which libusb reports as LIBUSB_ERROR_ACCESS.
void refuse_open(const std::string& path);

}  // namespace usbemu
