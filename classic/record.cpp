// Device record lifetime, the open-record check and the return-code texts.
#include <cstdlib>
#include <new>

#include "device_record.h"

namespace norva {

// Returns nullptr instead of throwing when memory runs out.
norva_dev* allocate_record() {
  // Value-initialisation zero-fills every field, the atomics included.
  return new (std::nothrow) norva_dev{};
}

// Frees the transfers before their buffers. It closes the device handle before leaving the libusb
// context, which libusb requires. buffer_count bounds both per-buffer arrays. Each freed pointer
// is set to null before the record itself is deleted.
void release_record(norva_dev* dev) {
  if (dev == nullptr) return;
  if (dev->transfers != nullptr) {
    for (uint32_t i = 0; i < dev->buffer_count; ++i) {
      if (dev->transfers[i] != nullptr) libusb_free_transfer(dev->transfers[i]);
    }
    std::free(dev->transfers);
    dev->transfers = nullptr;
  }
  if (dev->raw_buffers != nullptr) {
    for (uint32_t i = 0; i < dev->buffer_count; ++i) std::free(dev->raw_buffers[i]);
    std::free(dev->raw_buffers);
    dev->raw_buffers = nullptr;
  }
  std::free(dev->float_buffer);
  dev->float_buffer = nullptr;
  std::free(dev->sync_buffer);
  dev->sync_buffer = nullptr;
  if (dev->libusb_devh != nullptr) libusb_close(dev->libusb_devh);
  dev->libusb_devh = nullptr;
  if (dev->libusb_ctx != nullptr) libusb_exit(dev->libusb_ctx);
  dev->libusb_ctx = nullptr;
  delete dev;
}

}  // namespace norva

extern "C" {

int norva_check(norva_dev_t* dev) { return norva::check_record(dev); }

// Maps a return code to fixed text. Any code not listed, including NORVA_ERR_TRANSFER, gets
// "Unknown error".
const char* norva_rx_error_name(int error) {
  switch (error) {
    case NORVA_OK: return "Ok";
    case NORVA_ERR_NO_DEV: return "No device spesified, dev == NUL";
    case NORVA_ERR_NOT_OPEN: return "Device is not open, please use norva_rx_open() first";
    case NORVA_ERR_NO_MEM: return "Memory allocation error";
    case NORVA_ERR_ASYNC_IN_SYNC: return "Could not read in async mode while sync mode started";
    case NORVA_ERR_SYNC_IN_ASYNC: return "Could not start sync mode while async reading";
    case NORVA_ERR_SYNC_NOT_STARTED: return "Sync mode is not started";
    case NORVA_ERR_UNSUPPORTED: return "Unsuppotred parameter or mode";
    case NORVA_ERR_LIBUSB: return "libusb error";
    default: return "Unknown error";  // NORVA_ERR_TRANSFER has this text too
  }
}

}  // extern "C"
