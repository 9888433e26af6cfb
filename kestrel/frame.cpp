// The library frame: version information, discovery, open (with the firmware's start-up
// settings), close, reset and the board's identification texts.
#include <cstring>

#include "device_record.h"
#include "library_messages.h"
#include "stream_policy.h"
#include "transport.h"
#include "usb_matching.h"

namespace norva_sdr::frame {

namespace {

constexpr char kLibraryVersion[] = "3.3.0 (kestrel) ";
constexpr double kOpenFrequencyHz = 100000000.0;
constexpr double kOpenSampleRateHz = 25000000.0;
constexpr double kOpenAutoBandwidth = 0.9;

bool is_kestrel_receiver(const libusb_device_descriptor& desc) {
  return desc.idVendor == NORVA_SDR_USB_VID && desc.idProduct == NORVA_SDR_USB_PID &&
         desc.bcdDevice == NORVA_SDR_USB_BCD_KESTREL;
}

// Counts the attached kestrel receivers; appends their serial numbers to serials (which is
// not emptied first) when it is non-null.
int enumerate(char* serials) {
  return norva::common::count_receivers(is_kestrel_receiver, serials);
}

// One string descriptor into a 64-byte record field; the field stays empty on failure.
void read_string(norva_sdr_dev* dev, uint8_t index, char* field) {
  const int n = libusb_get_string_descriptor_ascii(
      dev->libusb_devh, index, reinterpret_cast<unsigned char*>(field), kTextSize);
  if (n <= 0) field[0] = '\0';
  field[kTextSize - 1] = '\0';
}

// One board string, or its default when the request fails.
void read_info(norva_sdr_dev* dev, uint16_t which, char* field, const char* fallback) {
  const int n =
      control_in(dev, NORVA_SDR_REQ_INFO, which, 0, reinterpret_cast<uint8_t*>(field), kTextSize);
  if (n <= 0) {
    std::memset(field, 0, kTextSize);
    std::strcpy(field, fallback);
  }
  field[kTextSize - 1] = '\0';  // a full 64-byte answer still ends as a text
}

// Fails an open: everything obtained so far is released.
int fail_open(norva_sdr_dev* dev, libusb_device** list) {
  if (list != nullptr) libusb_free_device_list(list, 1);
  release_record(dev);
  return NORVA_SDR_ERR_NO_DEV;
}

// The conversion state every fresh receiver starts from, then the firmware's own start-up.
void start_receiver(norva_sdr_dev* dev) {
  dev->lane_scale[0] = dev->lane_scale[1] = 1.0f / 32768.0f;
  dev->dc_estimate[0] = dev->dc_estimate[1] = 8192.0f;
  dev->amplitude_average[0] = dev->amplitude_average[1] = 0.0f;
  send_command(dev, NORVA_SDR_CMD_OPEN, 0);
  norva_sdr_set_frequency(dev, kOpenFrequencyHz);
  norva_sdr_set_samplerate(dev, kOpenSampleRateHz);
  norva_sdr_set_auto_bandwidth(dev, kOpenAutoBandwidth);
}

int open_receiver(norva_sdr_dev** out_dev, uint32_t device_index) {
  // Without somewhere to put the record it could never be closed: refuse before opening.
  if (out_dev == nullptr) return NORVA_SDR_ERR_NO_DEV;
  norva_sdr_dev* dev = allocate_record();
  if (dev == nullptr) return NORVA_SDR_ERR_NO_MEM;
  if (const int rc = libusb_init(&dev->libusb_ctx); rc < 0) {
    dev->libusb_ctx = nullptr;
    release_record(dev);
    return rc;
  }

  libusb_device** list = nullptr;
  const ssize_t n = libusb_get_device_list(dev->libusb_ctx, &list);
  if (n < 0) return fail_open(dev, nullptr);
  libusb_device_descriptor desc{};
  libusb_device* device =
      norva::common::nth_receiver(list, n, device_index, is_kestrel_receiver, &desc);
  if (device == nullptr) return fail_open(dev, list);

  if (const int rc = libusb_open(device, &dev->libusb_devh); rc != 0) {
    norva::common::print_open_failure(rc);
    dev->libusb_devh = nullptr;
    return fail_open(dev, list);
  }
  read_string(dev, desc.iSerialNumber, dev->serial);
  read_string(dev, desc.iManufacturer, dev->manufacturer);
  read_string(dev, desc.iProduct, dev->product);
  if (const int rc = libusb_claim_interface(dev->libusb_devh, 0); rc != 0) {
    norva::common::print_message("usb_claim_interface error %d\n", rc);
    return fail_open(dev, list);
  }
  *out_dev = dev;

  read_info(dev, 0, dev->hw_revision, "2.0.0");
  read_info(dev, 1, dev->fw_version, "2.0.0");
  read_info(dev, 2, dev->fw_build, "unknown");
  start_receiver(dev);
  libusb_free_device_list(list, 1);
  return NORVA_SDR_OK;
}

int close_receiver(norva_sdr_dev* dev) {
  if (const int rc = check_record(dev); rc != NORVA_SDR_OK) return rc;

  // Hand the stop to a reading thread (waking it at once), end synchronous mode, then wait
  // until the reader has torn its stream down.
  KestrelStream::cancel_async(*dev);
  KestrelSyncStream::stop(*dev);
  KestrelStream::stop_and_wait_idle(*dev);

  send_command(dev, NORVA_SDR_CMD_CLOSE, 0);
  if (dev->reset_on_close != 0) control_out(dev, NORVA_SDR_REQ_RESET, 0, 0, nullptr, 0);
  release_record(dev);
  return NORVA_SDR_OK;
}

}  // namespace

}  // namespace norva_sdr::frame

using namespace norva_sdr::frame;

extern "C" {

int norva_sdr_get_api_info(char* lib_version, char* drv_version) {
  if (lib_version != nullptr) {
    std::strcpy(lib_version, kLibraryVersion);
    std::strcat(lib_version, __DATE__ " " __TIME__);
  }
  if (drv_version != nullptr) std::strcpy(drv_version, "libusb");
  return NORVA_SDR_OK;
}

int norva_sdr_get_device_count(void) { return enumerate(nullptr); }

int norva_sdr_list_devices(char* serials) { return enumerate(serials); }

int norva_sdr_open(norva_sdr_dev_t** out_dev, uint32_t index) {
  return open_receiver(out_dev, index);
}

int norva_sdr_close(norva_sdr_dev_t* dev) { return close_receiver(dev); }

int norva_sdr_reset(norva_sdr_dev_t* dev) {
  if (const int rc = norva_sdr::check_record(dev); rc != NORVA_SDR_OK) return rc;
  dev->reset_on_close = 1;
  return close_receiver(dev);
}

int norva_sdr_get_board_info(norva_sdr_dev_t* dev, char* hw_revision, char* fw_version,
                             char* manufacturer, char* product, char* serial) {
  if (const int rc = norva_sdr::check_record(dev); rc != NORVA_SDR_OK) return rc;
  if (hw_revision != nullptr) std::strcpy(hw_revision, dev->hw_revision);
  if (fw_version != nullptr) {
    std::strcpy(fw_version, dev->fw_version);
    std::strcat(fw_version, " ");
    std::strcat(fw_version, dev->fw_build);
  }
  if (manufacturer != nullptr) std::strcpy(manufacturer, dev->manufacturer);
  if (product != nullptr) std::strcpy(product, dev->product);
  if (serial != nullptr) std::strcpy(serial, dev->serial);
  return NORVA_SDR_OK;
}

}  // extern "C"
