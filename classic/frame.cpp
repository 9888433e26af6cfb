// The library frame: version information, discovery, open (RF chain start-up), close, reset
// and the board's identification texts.
#include <cstdlib>
#include <cstring>

#include "device_record.h"
#include "library_messages.h"
#include "rffc507x.h"
#include "si5351c.h"
#include "stream_policy.h"
#include "transport.h"
#include "usb_matching.h"

namespace norva::frame {

namespace {

constexpr char kLibraryVersion[] = "2.4.1 ";
constexpr double kOpenFrequencyHz = 100000000.0;
constexpr double kOpenSampleRateHz = 25000000.0;

bool is_classic_receiver(const libusb_device_descriptor& desc) {
  return desc.idVendor == NORVA_USB_VID && desc.idProduct == NORVA_USB_PID &&
         desc.bcdDevice == NORVA_USB_BCD_CLASSIC;
}

// Counts the attached classic receivers; lists their serial numbers when serials is non-null.
int enumerate(char* serials) {
  if (serials != nullptr) serials[0] = '\0';
  return common::count_receivers(is_classic_receiver, serials);
}

// One string descriptor into a 64-byte record field; the field stays empty on failure.
void read_string(norva_dev* dev, uint8_t index, char* field) {
  const int n = libusb_get_string_descriptor_ascii(
      dev->libusb_devh, index, reinterpret_cast<unsigned char*>(field), kTextSize);
  if (n <= 0) field[0] = '\0';
  field[kTextSize - 1] = '\0';
}

// One identification text of the board, or its default when the request fails.
void read_info(norva_dev* dev, uint16_t which, char* field, const char* fallback) {
  const int n =
      control_in(dev, NORVA_REQ_INFO, which, 0, reinterpret_cast<uint8_t*>(field), kTextSize);
  if (n <= 0) {
    std::memset(field, 0, kTextSize);
    std::strcpy(field, fallback);
  }
  field[kTextSize - 1] = '\0';  // a full 64-byte answer still ends as a text
}

// Fails an open: everything obtained so far is released.
int fail_open(norva_dev* dev, libusb_device** list) {
  if (list != nullptr) libusb_free_device_list(list, 1);
  release_record(dev);
  return NORVA_ERR_NO_DEV;
}

// Brings the board and the RF chain up with the values every fresh receiver starts from.
void start_receiver(norva_dev* dev) {
  dev->band = -1;
  dev->board_gpo = 0;
  dev->dc_estimate[0] = dev->dc_estimate[1] = 8192.0f;
  dev->amplitude_average[0] = dev->amplitude_average[1] = 0.0f;
  dev->lane_scale[0] = dev->lane_scale[1] = 1.0f / 32768.0f;

  dev->board_gpo = kGpoAtOpen;
  norva_rx_set_dev_gpo(dev, dev->board_gpo);
  norva_si5351c_init(dev);
  norva_max2830_init(dev);
  norva_rffc507x_init(dev);
  norva_rx_set_frequency(dev, kOpenFrequencyHz, nullptr);
  norva_rx_set_samplerate(dev, kOpenSampleRateHz, nullptr);
}

int open_receiver(norva_dev** out_dev, uint32_t device_index) {
  // Without somewhere to put the record it could never be closed: refuse before opening.
  if (out_dev == nullptr) return NORVA_ERR_NO_DEV;
  norva_dev* dev = allocate_record();
  if (dev == nullptr) return NORVA_ERR_NO_MEM;
  if (const int rc = libusb_init(&dev->libusb_ctx); rc < 0) {
    dev->libusb_ctx = nullptr;
    release_record(dev);
    return rc;
  }

  libusb_device** list = nullptr;
  const ssize_t n = libusb_get_device_list(dev->libusb_ctx, &list);
  if (n < 0) return fail_open(dev, nullptr);
  libusb_device_descriptor desc{};
  libusb_device* device = common::nth_receiver(list, n, device_index, is_classic_receiver, &desc);
  if (device == nullptr) return fail_open(dev, list);

  if (const int rc = libusb_open(device, &dev->libusb_devh); rc != 0) {
    common::print_open_failure(rc);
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
  return NORVA_OK;
}

int close_receiver(norva_dev* dev) {
  if (const int rc = check_record(dev); rc != NORVA_OK) return rc;

  // Hand the stop to a reading thread (waking it at once), end synchronous mode, then wait
  // until the reader has torn its stream down.
  ClassicStream::cancel_async(*dev);
  if (dev->sync_active != 0) {
    change_board_gpo(dev, [](uint16_t word) { return word | kGpoStreamIdle; });
    std::free(dev->sync_buffer);
    dev->sync_buffer = nullptr;
    std::free(dev->float_buffer);
    dev->float_buffer = nullptr;
    dev->sync_active = 0;
  }
  ClassicStream::stop_and_wait_idle(*dev);

  // Power the RF chain down.
  send_stream_request(dev, false);
  change_board_gpo(dev, [](uint16_t word) {
    return (word & ~kGpoLpfMask) | kGpoRfToConverter | kGpoStreamIdle;
  });
  rffc507x::set_enable(dev, false);
  si5351c::write_reg(dev, si5351c::kRegClk0Control, si5351c::kClockOff);
  si5351c::write_reg(dev, si5351c::kRegClk4Control, si5351c::kClockOff);
  if (dev->reset_on_close != 0) control_out(dev, NORVA_REQ_RESET, 0, 0, nullptr, 0);

  release_record(dev);
  return NORVA_OK;
}

}  // namespace

}  // namespace norva::frame

using namespace norva::frame;

extern "C" {

int norva_rx_get_api_info(char* lib_version, char* drv_version) {
  if (lib_version != nullptr) {
    std::strcpy(lib_version, kLibraryVersion);
    std::strcat(lib_version, __DATE__ " " __TIME__);
  }
  if (drv_version != nullptr) std::strcpy(drv_version, "libusb");
  return NORVA_OK;
}

int norva_rx_get_device_count(void) { return enumerate(nullptr); }

int norva_rx_list_devices(char* serials) { return enumerate(serials); }

int norva_rx_open(norva_dev_t** out_dev, uint32_t index) { return open_receiver(out_dev, index); }

int norva_rx_close(norva_dev_t* dev) { return close_receiver(dev); }

int norva_rx_reset(norva_dev_t* dev) {
  if (const int rc = norva::check_record(dev); rc != NORVA_OK) return rc;
  dev->reset_on_close = 1;
  return close_receiver(dev);
}

int norva_rx_get_board_info(norva_dev_t* dev, char* hw_revision, char* fw_version,
                            char* manufacturer, char* product, char* serial) {
  if (const int rc = norva::check_record(dev); rc != NORVA_OK) return rc;
  if (hw_revision != nullptr) std::strcpy(hw_revision, dev->hw_revision);
  if (fw_version != nullptr) {
    std::strcpy(fw_version, dev->fw_version);
    std::strcat(fw_version, " ");
    std::strcat(fw_version, dev->fw_build);
  }
  if (manufacturer != nullptr) std::strcpy(manufacturer, dev->manufacturer);
  if (product != nullptr) std::strcpy(product, dev->product);
  if (serial != nullptr) std::strcpy(serial, dev->serial);
  return NORVA_OK;
}

}  // extern "C"
