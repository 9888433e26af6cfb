// Vendor control requests to the classic receiver and the inline register writes built on them.
// Every request has a 300 ms time-out and is never retried.
#pragma once

#include <cstdint>
#include <mutex>

#include "device_record.h"

namespace norva {

constexpr unsigned kControlTimeoutMs = 300;
constexpr uint8_t kRequestOut = 0x40;  // vendor, host to device
constexpr uint8_t kRequestIn = 0xC0;   // vendor, device to host
constexpr uint8_t kSi5351cAddress = 0x60;

// Board control word (board_gpo) bits.
constexpr uint16_t kGpoRfSwitchMask = 0x000F;
constexpr uint16_t kGpoIfPath1 = 1u << 4;
constexpr uint16_t kGpoIfPath2 = 1u << 5;
constexpr uint16_t kGpoIfPath0 = 1u << 13;
constexpr uint16_t kGpoLpfBit6 = 1u << 6;
constexpr uint16_t kGpoLpfBit7 = 1u << 7;
constexpr uint16_t kGpoLpfMask = kGpoLpfBit6 | kGpoLpfBit7;
constexpr uint16_t kGpoRfToConverter = 1u << 8;
constexpr uint16_t kGpoClockSource0 = 1u << 9;
constexpr uint16_t kGpoStreamIdle = 1u << 12;
constexpr uint16_t kGpoAtOpen = 0x1F0C;

// Raw vendor requests on an open record; return the libusb_control_transfer result.
int control_out(norva_dev* dev, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                uint16_t length);
int control_in(norva_dev* dev, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
               uint16_t length);

// I2C transfers with their failure report ("norva_i2c_write() err %d" / "norva_i2c_read() err
// %d"): -1 null record, -2 not open, -4 when a different number of bytes moved.
void i2c_write(norva_dev* dev, uint8_t address, const uint8_t* data, int length);
void i2c_read(norva_dev* dev, uint8_t address, uint8_t* data, int length);

// One MAX2830 register write, reporting failures with "norva_max2830_write_reg() err %d".
void max2830_write(norva_dev* dev, uint8_t reg, uint16_t value);

// One RFFC507x register write; returns 0, -1, -2 or -4 and prints nothing.
int rffc507x_write(norva_dev* dev, uint8_t reg, uint16_t value);

// Sends the record's board_gpo with NORVA_REQ_DEV_GPO when the record is open; returns the
// request's result (NORVA_ERR_NOT_OPEN when not open). The caller holds board_lock.
int send_board_gpo(norva_dev* dev);

// Changes the board control word with `change` (old word -> new word) and sends it, as one
// step under the record's board lock: a setter on the host's thread and the stream start and
// teardown on the reading thread (bit 12) never lose each other's bits, and the board gets
// the words in the order they were made. Returns what send_board_gpo returns.
template <class Change>
int change_board_gpo(norva_dev* dev, Change change) {
  std::lock_guard<std::mutex> lock(dev->board_lock);
  dev->board_gpo = static_cast<uint16_t>(change(dev->board_gpo));
  return send_board_gpo(dev);
}

// Sends NORVA_REQ_STREAM with wValue 1 (start) or 0 (stop) when the record is open.
int send_stream_request(norva_dev* dev, bool start);

}  // namespace norva
