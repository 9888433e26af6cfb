// Where a receiver sits on the bus: its bus number and address, from libusb's own listing of
// the devices with its kind's USB identity, in bus order (the order the libraries number
// receivers in). Each look lists the bus afresh, with a libusb context of its own.
#pragma once

#include <cstdint>
#include <optional>

#include "receiver.h"

namespace norva::receivers {

struct UsbPlace {
  uint8_t bus = 0;
  uint8_t address = 0;
};

// Receiver `index` of `kind`; nullopt when it is not attached or the bus cannot be read.
std::optional<UsbPlace> find_usb_place(Kind kind, unsigned index);

// Whether a receiver of `kind` is still attached at `place`. An unplugged one is no longer
// listed, and a new device never takes the address of one that left while this one was
// open. True when the bus cannot be read (nothing is known against it).
bool still_attached(Kind kind, const UsbPlace& place);

}  // namespace norva::receivers
