/*
 * Builds what umockdev needs to present one emulated device: the device and configuration
 * descriptors, string descriptors, and a udev record whose P, N, E, A and H lines give its sysfs
 * path, node, properties, attributes and raw descriptors. udev_record joins the device and
 * configuration descriptors into one hex blob, used for both N and H. string_by_index and
 * string_descriptor answer string requests. Strings marked absent get index 0 and no sysfs
 * attribute.
 */
#include "descriptors.h"

#include <cstdio>

namespace usbemu {

namespace {

// Absent strings get index 0, meaning no string; unreadable ones keep their index so the host can
// still ask for them.
uint8_t string_index(const UsbString& s, uint8_t index) {
  return s.kind == UsbString::Kind::kAbsent ? 0 : index;
}

// umockdev reads hex in upper case only.
std::string hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char b[3];
  for (uint8_t v : bytes) {
    // Two digits and the NUL fill the 3-byte buffer.
    std::snprintf(b, sizeof b, "%02X", v);
    out += b;
  }
  return out;
}

std::string hex4(uint16_t v) {
  char b[5];
  // Lower-case and zero-padded: 0x16D0 gives "16d0".
  std::snprintf(b, sizeof b, "%04x", v);
  return b;
}

}  // namespace

std::vector<uint8_t> device_descriptor(const DeviceDesc& desc) {
  auto lo = [](uint16_t v) { return static_cast<uint8_t>(v & 0xFF); };
  auto hi = [](uint16_t v) { return static_cast<uint8_t>(v >> 8); };
  // Multi-byte fields go low byte first: bcdUSB 0x0200 is 0x00, 0x02, and vendor 0x16D0 is 0xD0,
  // 0x16.
  return {18,
          1,
          0x00,
          0x02,  // USB 2.0
          0,
          0,
          0,   // class given by the interface
          64,  // EP0 packet size
          lo(desc.vendor),
          hi(desc.vendor),
          lo(desc.product),
          hi(desc.product),
          lo(desc.bcd_device),
          hi(desc.bcd_device),
          string_index(desc.manufacturer, kManufacturerIndex),
          string_index(desc.product_name, kProductIndex),
          string_index(desc.serial, kSerialIndex),
          1};  // one configuration
}

std::vector<uint8_t> configuration_descriptor() {
  // wTotalLength 25 is the three descriptors' 9 + 9 + 7 bytes and must change with them;
  // wMaxPacketSize 0x0200 is sent low byte first.
  return {
      9, 2, 25,   0, 1,    1,    0, 0x80, 250,  // configuration 1, bus powered, 500 mA
      9, 4, 0,    0, 1,    0xFF, 0, 0,    0,    // interface 0, one endpoint, vendor class
      7, 5, 0x81, 2, 0x00, 0x02, 0,             // bulk IN 0x81, 512-byte packets
  };
}

std::vector<uint8_t> string_descriptor(const std::string& text) {
  // bLength counts two header bytes and two per character, each byte followed by a zero: "Norva"
  // gives length 12.
  std::vector<uint8_t> d{static_cast<uint8_t>(2 + 2 * text.size()), 3};
  for (char c : text) {
    d.push_back(static_cast<uint8_t>(c));
    d.push_back(0);
  }
  return d;
}

const UsbString* string_by_index(const DeviceDesc& desc, uint8_t index) {
  const UsbString* s = index == kManufacturerIndex ? &desc.manufacturer
                       : index == kProductIndex    ? &desc.product_name
                       : index == kSerialIndex     ? &desc.serial
                                                   : nullptr;
  // Indexes other than the three, and absent strings, give null; unreadable ones are returned.
  if (s == nullptr || s->kind == UsbString::Kind::kAbsent) return nullptr;
  return s;
}

std::string sysfs_path(uint8_t bus, uint8_t address) {
  // The port is 250 − address: bus 1, address 5 gives ".../usb1/1-245".
  return "/devices/pci0000:00/0000:00:14.0/usb" + std::to_string(bus) + "/" + std::to_string(bus) +
         "-" + std::to_string(250 - address);
}

std::string devnode_path(uint8_t bus, uint8_t address) {
  char node[32];
  // Bus 1, address 5 gives "/dev/bus/usb/001/005".
  std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", bus, address);
  return node;
}

std::string udev_record(const DeviceDesc& desc, uint8_t bus, uint8_t address,
                        const std::string& syspath) {
  std::vector<uint8_t> raw = device_descriptor(desc);
  const std::vector<uint8_t> config = configuration_descriptor();
  raw.insert(raw.end(), config.begin(), config.end());
  const std::string descriptors = hex(raw);

  char node[32];
  std::snprintf(node, sizeof node, "bus/usb/%03u/%03u", bus, address);
  char busnum[4];
  char devnum[4];
  std::snprintf(busnum, sizeof busnum, "%03u", bus);
  std::snprintf(devnum, sizeof devnum, "%03u", address);
  // Bus 1, address 5 gives minor 4; bus 2, address 1 gives 128.
  const unsigned minor = (bus - 1u) * 128u + (address - 1u);

  std::string r;
  r += "P: " + syspath + "\n";
  r += std::string("N: ") + node + "=" + descriptors + "\n";
  r += std::string("E: DEVNAME=/dev/") + node + "\n";
  r += "E: DEVTYPE=usb_device\n";
  r += "E: SUBSYSTEM=usb\n";
  r += std::string("E: BUSNUM=") + busnum + "\n";
  r += std::string("E: DEVNUM=") + devnum + "\n";
  r += "E: MAJOR=189\n";
  r += "E: MINOR=" + std::to_string(minor) + "\n";
  char product[24];
  std::snprintf(product, sizeof product, "%x/%x/%x", desc.vendor, desc.product, desc.bcd_device);
  r += std::string("E: PRODUCT=") + product + "\n";
  // Text attributes end in a newline, as in real sysfs.
  auto attr = [&r](const std::string& name, const std::string& value) {
    // The newline is written as the two characters backslash and n, then the record line's own
    // newline follows.
    r += "A: " + name + "=" + value + "\\n\n";
  };
  attr("busnum", std::to_string(bus));
  attr("devnum", std::to_string(address));
  attr("dev", "189:" + std::to_string(minor));
  attr("speed", "480");
  attr("bConfigurationValue", "1");
  attr("bNumConfigurations", "1");
  attr("idVendor", hex4(desc.vendor));
  attr("idProduct", hex4(desc.product));
  attr("bcdDevice", hex4(desc.bcd_device));
  // Only text strings become attributes.
  if (desc.manufacturer.kind == UsbString::Kind::kText)
    attr("manufacturer", desc.manufacturer.text);
  if (desc.product_name.kind == UsbString::Kind::kText) attr("product", desc.product_name.text);
  if (desc.serial.kind == UsbString::Kind::kText) attr("serial", desc.serial.text);
  r += "H: descriptors=" + descriptors + "\n";
  return r;
}

}  // namespace usbemu
