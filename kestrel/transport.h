// Vendor control requests to the kestrel receiver: raw requests and the firmware commands of
// NORVA_SDR_REQ_CMD. Every request has a 300 ms time-out and is never retried.
#pragma once

#include <cstdint>

#include "device_record.h"

namespace norva_sdr {

constexpr unsigned kControlTimeoutMs = 300;
constexpr uint8_t kRequestOut = 0x40;  // vendor, host to device
constexpr uint8_t kRequestIn = 0xC0;   // vendor, device to host

// Raw vendor requests on an open record; return the libusb_control_transfer result.
int control_out(norva_sdr_dev* dev, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                uint16_t length);
int control_in(norva_sdr_dev* dev, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
               uint16_t length);

// One firmware command without payload: NORVA_SDR_REQ_CMD, wValue = command, wIndex = argument.
int send_command(norva_sdr_dev* dev, uint16_t command, uint16_t argument);

// One firmware command with an unsigned 64-bit little-endian payload.
int send_command_u64(norva_sdr_dev* dev, uint16_t command, uint64_t payload);

// A double as the firmware's unsigned 64-bit payload: truncated toward zero; negative
// values and NaN give 0, values of 2^64 or more give 2^64 - 1.
uint64_t payload_of(double value);

}  // namespace norva_sdr
