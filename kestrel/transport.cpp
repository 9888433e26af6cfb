// USB vendor control requests: the raw transport, firmware commands and the exported
// pass-throughs.
#include "transport.h"
#include "transfer_results.h"

#include <cmath>

namespace norva_sdr {

// Neither raw transfer checks the record. The handle in dev->libusb_devh is used directly, so
// callers must have run check_record first, as the exported wrappers below do.
int control_out(norva_sdr_dev* dev, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                uint16_t length) {
  return NORVA_NOTED_TRANSFER(libusb_control_transfer(dev->libusb_devh, kRequestOut, request, value,
                                                      index, data, length, kControlTimeoutMs));
}

int control_in(norva_sdr_dev* dev, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
               uint16_t length) {
  return NORVA_NOTED_TRANSFER(libusb_control_transfer(dev->libusb_devh, kRequestIn, request, value,
                                                      index, data, length, kControlTimeoutMs));
}

// The argument travels in wIndex and there is no data stage.
int send_command(norva_sdr_dev* dev, uint16_t command, uint16_t argument) {
  return control_out(dev, NORVA_SDR_REQ_CMD, command, argument, nullptr, 0);
}

int send_command_u64(norva_sdr_dev* dev, uint16_t command, uint64_t payload) {
  uint8_t bytes[8];
  // Bytes are built by shifting, so the order is little-endian on any host. For example, payload
  // 0x0102 is sent as 02 01 00 00 00 00 00 00.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(payload >> (8 * i));
  return control_out(dev, NORVA_SDR_REQ_CMD, command, 0, bytes, sizeof bytes);
}

// Out-of-range values are handled before the cast, because converting NaN or a value outside the
// uint64 range is undefined. For example, 12.5e6 gives 12500000, 0.7 gives 0, and -3 gives 0.
uint64_t payload_of(double value) {
  if (std::isnan(value) || value <= 0.0) return 0;
  if (value >= 18446744073709551616.0) return UINT64_MAX;  // 2^64
  return static_cast<uint64_t>(value);
}

}  // namespace norva_sdr

using norva_sdr::check_record;

extern "C" {

// These pass-throughs send any request number the caller gives. They return the transfer result,
// or the check_record code.
int norva_sdr_ctrl_in(norva_sdr_dev_t* dev, uint8_t request, uint16_t value, uint16_t index,
                      uint8_t* data, uint16_t length) {
  if (const int rc = check_record(dev); rc != NORVA_SDR_OK) return rc;
  return norva_sdr::control_in(dev, request, value, index, data, length);
}

int norva_sdr_ctrl_out(norva_sdr_dev_t* dev, uint8_t request, uint16_t value, uint16_t index,
                       uint8_t* data, uint16_t length) {
  if (const int rc = check_record(dev); rc != NORVA_SDR_OK) return rc;
  return norva_sdr::control_out(dev, request, value, index, data, length);
}

// A request with value and index only, and no data stage.
int norva_sdr_fx3_cmd(norva_sdr_dev_t* dev, uint8_t request, uint16_t value, uint16_t index) {
  if (const int rc = check_record(dev); rc != NORVA_SDR_OK) return rc;
  return norva_sdr::control_out(dev, request, value, index, nullptr, 0);
}

int norva_sdr_set_user_gpo(norva_sdr_dev_t* dev, uint32_t value) {
  if (const int rc = check_record(dev); rc != NORVA_SDR_OK) return rc;
  // Only the low 16 bits are sent, so 0x10001 reaches the firmware as 1.
  return norva_sdr::send_command(dev, NORVA_SDR_CMD_USER_GPO, static_cast<uint16_t>(value));
}

}  // extern "C"

#ifdef NORVA_EMBEDDED
extern "C" int norva_sdr_embedded_take_transfer_failure(void) {
  return norva::common::take_transfer_failure();
}
#endif
