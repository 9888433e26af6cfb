// Makes the emulated device node pollable the way a real usbdevfs node is.
//
// libusb waits for URB completions by polling the device fd for POLLOUT. A regular file is
// always "ready", which would make libusb's event loop spin. The node is therefore a FIFO
// with a one-page buffer, kept full (not writable: libusb sleeps) while nothing is waiting
// to be reaped and drained (writable: libusb wakes and reaps) while something is.
#pragma once

#include <string>

namespace usbemu {

class ReadinessFifo {
 public:
  // Replaces the file at `path` with a FIFO and opens it; starts "not ready".
  explicit ReadinessFifo(const std::string& path);
  ~ReadinessFifo();
  ReadinessFifo(const ReadinessFifo&) = delete;
  ReadinessFifo& operator=(const ReadinessFifo&) = delete;

  // Callers serialise these (the device's lock).
  void set_ready(bool ready);

 private:
  int fd_ = -1;
  bool ready_ = true;
};

}  // namespace usbemu
