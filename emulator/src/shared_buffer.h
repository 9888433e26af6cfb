// A host's bulk buffer file in /dev/shm, mapped into this process (see usbemu/shared_bulk.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace usbemu {

class SharedBuffer {
 public:
  // Maps the whole file `path` names (at least `length` bytes) and unlinks it; null when the
  // path is not one of the bulk path's files or cannot be mapped.
  static std::shared_ptr<SharedBuffer> map(const std::string& path, size_t length);

  SharedBuffer(uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}
  SharedBuffer(const SharedBuffer&) = delete;
  SharedBuffer& operator=(const SharedBuffer&) = delete;
  ~SharedBuffer();

  uint8_t* bytes() const { return bytes_; }
  size_t size() const { return size_; }

 private:
  uint8_t* bytes_;
  size_t size_;
};

}  // namespace usbemu
