// USB vendor control requests: the raw transport, I2C, the serially programmed chips' register
// writes, the FX3 command and the two GPO words.
#include "transport.h"
#include "transfer_results.h"

#include "library_messages.h"

namespace norva {

namespace {

// Turns a transfer result into the code the register-level operations report.
int transfer_code(int result, int expected) {
  return result == expected ? NORVA_OK : NORVA_ERR_TRANSFER;
}

// Checks the record and moves `length` bytes over I2C; returns 0, -1, -2 or -4.
int i2c_transfer(norva_dev* dev, bool write, uint8_t address, uint8_t* data, int length) {
  if (const int rc = check_record(dev); rc != NORVA_OK) return rc;
  if (data == nullptr || length <= 0) return NORVA_OK;
  // wLength is 16 bits: a longer request cannot be sent whole, so none of it is sent.
  if (length > 0xFFFF) return NORVA_ERR_TRANSFER;
  const auto len = static_cast<uint16_t>(length);
  const int result = write ? control_out(dev, NORVA_REQ_I2C, address, 0, data, len)
                           : control_in(dev, NORVA_REQ_I2C, address, 0, data, len);
  return transfer_code(result, length);
}

int serial_chip_write(norva_dev* dev, uint8_t request, uint8_t reg, uint16_t value) {
  if (const int rc = check_record(dev); rc != NORVA_OK) return rc;
  uint8_t payload[3] = {reg, static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)};
  return transfer_code(control_out(dev, request, 1, 0, payload, sizeof payload), 3);
}

}  // namespace

int control_out(norva_dev* dev, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                uint16_t length) {
  return NORVA_NOTED_TRANSFER(libusb_control_transfer(dev->libusb_devh, kRequestOut, request, value,
                                                      index, data, length, kControlTimeoutMs));
}

int control_in(norva_dev* dev, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
               uint16_t length) {
  return NORVA_NOTED_TRANSFER(libusb_control_transfer(dev->libusb_devh, kRequestIn, request, value,
                                                      index, data, length, kControlTimeoutMs));
}

void i2c_write(norva_dev* dev, uint8_t address, const uint8_t* data, int length) {
  // libusb takes a non-const buffer for both directions; an OUT transfer never writes to it.
  const int rc = i2c_transfer(dev, true, address, const_cast<uint8_t*>(data), length);
  if (rc != NORVA_OK) norva::common::print_message("norva_i2c_write() err %d\n", rc);
}

void i2c_read(norva_dev* dev, uint8_t address, uint8_t* data, int length) {
  const int rc = i2c_transfer(dev, false, address, data, length);
  if (rc != NORVA_OK) norva::common::print_message("norva_i2c_read() err %d\n", rc);
}

void max2830_write(norva_dev* dev, uint8_t reg, uint16_t value) {
  const int rc = serial_chip_write(dev, NORVA_REQ_MAX2830, reg, value);
  if (rc != NORVA_OK) norva::common::print_message("norva_max2830_write_reg() err %d\n", rc);
}

int rffc507x_write(norva_dev* dev, uint8_t reg, uint16_t value) {
  return serial_chip_write(dev, NORVA_REQ_RFFC507X, reg, value);
}

int send_board_gpo(norva_dev* dev) {
  if (const int rc = check_record(dev); rc != NORVA_OK) return rc;
  return control_out(dev, NORVA_REQ_DEV_GPO, dev->board_gpo, 0, nullptr, 0);
}

int send_stream_request(norva_dev* dev, bool start) {
  if (const int rc = check_record(dev); rc != NORVA_OK) return rc;
  return control_out(dev, NORVA_REQ_STREAM, start ? 1 : 0, 0, nullptr, 0);
}

}  // namespace norva

extern "C" {

void norva_i2c_write(norva_dev_t* dev, uint8_t address, uint8_t* data, int length) {
  norva::i2c_write(dev, address, data, length);
}

void norva_i2c_read(norva_dev_t* dev, uint8_t address, uint8_t* data, int length) {
  norva::i2c_read(dev, address, data, length);
}

void norva_max2830_write_reg(norva_dev_t* dev, uint8_t reg, uint16_t value) {
  norva::max2830_write(dev, reg, value);
}

int norva_rffc507x_write_reg(norva_dev_t* dev, uint8_t reg, uint16_t value) {
  return norva::rffc507x_write(dev, reg, value);
}

int norva_rffc507x_read_reg(norva_dev_t* dev, uint8_t reg, uint16_t* value) {
  if (const int rc = norva::check_record(dev); rc != NORVA_OK) return rc;
  if (value == nullptr) return NORVA_OK;
  uint8_t answer[2] = {0, 0};
  const int result = norva::control_in(dev, NORVA_REQ_RFFC507X, reg, 0, answer, sizeof answer);
  // Only a reply of exactly two bytes is a register value; a short one filled part of answer.
  *value = result == 2 ? static_cast<uint16_t>(answer[0] | (answer[1] << 8)) : 0;
  return result == 2 ? NORVA_OK : NORVA_ERR_TRANSFER;
}

int norva_fx3_command(norva_dev_t* dev, uint8_t code, uint16_t value, uint16_t index) {
  if (const int rc = norva::check_record(dev); rc != NORVA_OK) return rc;
  return norva::control_out(dev, code, value, index, nullptr, 0);
}

int norva_rx_set_user_gpo(norva_dev_t* dev, uint16_t value) {
  if (const int rc = norva::check_record(dev); rc != NORVA_OK) return rc;
  return norva::control_out(dev, NORVA_REQ_USER_GPO, value, 0, nullptr, 0);
}

int norva_rx_set_dev_gpo(norva_dev_t* dev, uint16_t value) {
  if (const int rc = norva::check_record(dev); rc != NORVA_OK) return rc;
  return norva::control_out(dev, NORVA_REQ_DEV_GPO, value, 0, nullptr, 0);
}

}  // extern "C"

#ifdef NORVA_EMBEDDED
extern "C" int norva_embedded_take_transfer_failure(void) {
  return norva::common::take_transfer_failure();
}
#endif
