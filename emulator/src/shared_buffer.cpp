#include "shared_buffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "usbemu/shared_bulk.h"

namespace usbemu {

std::shared_ptr<SharedBuffer> SharedBuffer::map(const std::string& path, size_t length) {
  const std::string prefix = USBEMU_SHARED_BULK_PREFIX;
  if (length == 0 || path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0 ||
      path.find('/', prefix.size()) != std::string::npos) {
    return nullptr;
  }
  // Straight to the kernel: a test process has umockdev's preload library linked in, whose
  // open() would take a /dev path for one of the testbed's.
  const int fd = static_cast<int>(
      ::syscall(SYS_openat, AT_FDCWD, path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  if (fd < 0) return nullptr;
  struct stat st {};
  void* bytes = MAP_FAILED;
  size_t size = 0;
  // The whole file: the host may use it later for a URB longer than this one.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
      static_cast<uint64_t>(st.st_size) >= length) {
    size = static_cast<size_t>(st.st_size);
    bytes = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  ::syscall(SYS_close, fd);
  if (bytes == MAP_FAILED) return nullptr;
  // Both sides hold their mapping: the name is no longer needed, and nothing is left behind
  // in /dev/shm whichever side ends first.
  ::syscall(SYS_unlinkat, AT_FDCWD, path.c_str(), 0);
  return std::make_shared<SharedBuffer>(static_cast<uint8_t*>(bytes), size);
}

SharedBuffer::~SharedBuffer() { ::munmap(bytes_, size_); }

}  // namespace usbemu
