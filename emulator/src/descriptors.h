// USB descriptors of an emulated device and its udev/sysfs record for umockdev.
#pragma once

#include "usbemu/testbed.h"

#include <cstdint>
#include <string>
#include <vector>

namespace usbemu {

// String descriptor indices used in the device descriptor (0 when the string is absent).
inline constexpr uint8_t kManufacturerIndex = 1;
inline constexpr uint8_t kProductIndex = 2;
inline constexpr uint8_t kSerialIndex = 3;

std::vector<uint8_t> device_descriptor(const DeviceDesc& desc);
// Configuration 1: interface 0 (vendor class) with the bulk IN endpoint 0x81.
std::vector<uint8_t> configuration_descriptor();
std::vector<uint8_t> string_descriptor(const std::string& text);  // UTF-16LE of ASCII text
const UsbString* string_by_index(const DeviceDesc& desc, uint8_t index);

// The device's sysfs path below /sys. libusb lists devices in the reverse order of their
// sorted sysfs paths, so later devices get smaller (three-digit) port numbers: libusb then
// lists the devices in the order they were added.
std::string sysfs_path(uint8_t bus, uint8_t address);

// "/dev/bus/usb/BBB/DDD"
std::string devnode_path(uint8_t bus, uint8_t address);

// The record umockdev_testbed_add_from_string takes for the device at bus/address.
std::string udev_record(const DeviceDesc& desc, uint8_t bus, uint8_t address,
                        const std::string& syspath);

}  // namespace usbemu
