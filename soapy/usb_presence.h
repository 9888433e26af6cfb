// Whether an opened receiver is still on the bus. The libraries' setters report success
// whatever became of their requests, so after each setting the module looks whether its
// receiver is still attached: a fresh enumeration of the bus no longer lists an unplugged one.
//
// The receiver is known by its bus number and address, found at open as the layer numbers
// receivers (the index-th device with its kind's USB identity, in bus order); a new device
// never takes the address of one that left while this one is open.
#pragma once

#include <cstdint>
#include <optional>

namespace norva::soapy {

struct UsbIdentity {
  uint16_t vendor = 0;
  uint16_t product = 0;
  uint16_t release = 0;
};

class UsbPresence {
 public:
  // The place of receiver number `index` among those with `identity`; without one (the bus
  // could not be read), present() always says true.
  UsbPresence(const UsbIdentity& identity, unsigned index);
  bool present() const;

 private:
  struct Place {
    uint8_t bus = 0;
    uint8_t address = 0;
  };
  UsbIdentity identity_;
  std::optional<Place> place_;
};

}  // namespace norva::soapy
