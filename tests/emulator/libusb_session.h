// A libusb context and the handles opened in it, closed in the order the emulation needs:
// handles, then the context, and only then the Testbed (declare the Testbed first).
#pragma once

#include <libusb.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "usbemu/usbemu.h"

class LibusbSession {
 public:
  LibusbSession() { EXPECT_EQ(libusb_init(&ctx_), 0); }
  ~LibusbSession() {
    for (libusb_device_handle* h : handles_) {
      if (h != nullptr) libusb_close(h);
    }
    libusb_exit(ctx_);
  }
  LibusbSession(const LibusbSession&) = delete;
  LibusbSession& operator=(const LibusbSession&) = delete;

  libusb_context* ctx() const { return ctx_; }

  // Opens the device at the emulated bus address; returns the libusb code in `result`.
  libusb_device_handle* open(const usbemu::Device& device, int* result = nullptr) {
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx_, &list);
    libusb_device_handle* handle = nullptr;
    int r = LIBUSB_ERROR_NOT_FOUND;
    for (ssize_t i = 0; i < n; ++i) {
      if (libusb_get_bus_number(list[i]) == device.bus_number() &&
          libusb_get_device_address(list[i]) == device.device_address()) {
        r = libusb_open(list[i], &handle);
      }
    }
    libusb_free_device_list(list, 1);
    if (result != nullptr) *result = r;
    if (handle != nullptr) handles_.push_back(handle);
    return handle;
  }

  // Opens and claims interface 0.
  libusb_device_handle* open_claimed(const usbemu::Device& device) {
    libusb_device_handle* h = open(device);
    EXPECT_NE(h, nullptr);
    if (h != nullptr) {
      EXPECT_EQ(libusb_claim_interface(h, 0), 0);
    }
    return h;
  }

  void close(libusb_device_handle* h) {
    for (auto& held : handles_) {
      if (held == h) {
        libusb_close(h);
        held = nullptr;
      }
    }
  }

 private:
  libusb_context* ctx_ = nullptr;
  std::vector<libusb_device_handle*> handles_;
};
