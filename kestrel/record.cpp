// Device record lifetime, the open-record check and the return-code texts.
#include <cstdlib>
#include <new>

#include "device_record.h"
#include "stream_policy.h"

namespace norva_sdr {

norva_sdr_dev* allocate_record() {
  // Value-initialisation zero-fills every field, the atomics included.
  return new (std::nothrow) norva_sdr_dev{};
}

void release_record(norva_sdr_dev* dev) {
  if (dev == nullptr) return;
  KestrelStream::free_buffers(*dev);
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

namespace {

// Texts of the codes 0 down to -10, indexed by code + 10.
constexpr const char* kErrorTexts[] = {
    "Bad parameter",
    "libusb error",
    "Unsuppotred parameter or mode",
    "Sync mode is not started",
    "Could not start sync mode while async reading",
    "Could not read in async mode while sync mode started",
    "Unknown error",
    "Memory allocation error",
    "Device is not open, please use norva_sdr_open() first",
    "No device spesified, dev == NUL",
    "Ok",
};

}  // namespace

}  // namespace norva_sdr

extern "C" {

int norva_sdr_check(norva_sdr_dev_t* dev) { return norva_sdr::check_record(dev); }

const char* norva_sdr_error_name(int error) {
  if (error < NORVA_SDR_ERR_BAD_PARAM || error > NORVA_SDR_OK) return "Unknown error";
  return norva_sdr::kErrorTexts[error + 10];
}

}  // extern "C"
