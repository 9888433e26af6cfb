// What both device-side harnesses share: return-code tables, buffers sized exactly as the
// headers ask (so AddressSanitizer sees a byte written past them), a firmware image file, and
// the checks made after every session.
#pragma once

#include <libusb.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "check.h"
#include "usb_standin/usb_standin.h"

namespace device_fuzz {

// Every error code libusb can pass through a library.
inline bool is_libusb_error(int rc) {
  return (rc <= LIBUSB_ERROR_IO && rc >= LIBUSB_ERROR_NOT_SUPPORTED) || rc == LIBUSB_ERROR_OTHER;
}

// The documented results of one call: the listed codes, and libusb's where the header says
// a libusb code is passed through.
struct Results {
  std::initializer_list<int> codes;
  bool libusb_codes = false;
};

inline void check_result(const char* call, int rc, Results allowed) {
  for (int code : allowed.codes) {
    if (rc == code) return;
  }
  if (allowed.libusb_codes && is_libusb_error(rc)) return;
  std::fprintf(stderr, "%s returned %d, which its header does not document\n", call, rc);
  std::abort();
}

// A heap buffer of exactly the size a header asks for.
class Exact {
 public:
  explicit Exact(size_t bytes) : bytes_(bytes), p_(static_cast<char*>(std::malloc(bytes))) {
    FUZZ_CHECK(p_ != nullptr);
    std::memset(p_, 'x', bytes);  // no terminator: the library must write its own
  }
  ~Exact() { std::free(p_); }
  Exact(const Exact&) = delete;
  Exact& operator=(const Exact&) = delete;
  char* get() { return p_; }
  // The text the library left: terminated inside the buffer.
  bool terminated() const { return std::memchr(p_, 0, bytes_) != nullptr; }

 private:
  size_t bytes_;
  char* p_;
};

// Loops over whole sample buffers: not instrumented for coverage, whose comparison hooks
// would cost more than the library's own work on every buffer.
#define DEVICE_FUZZ_PLAIN_LOOP __attribute__((noinline, no_sanitize("coverage")))

// Samples a read must have written: each one a finite number, none left at the marker.
DEVICE_FUZZ_PLAIN_LOOP inline void fill_marker(float* samples, size_t floats) {
  for (size_t i = 0; i < floats; ++i) samples[i] = NAN;
}

DEVICE_FUZZ_PLAIN_LOOP inline bool all_finite(const float* samples, size_t floats) {
  for (size_t i = 0; i < floats; ++i) {
    if (!std::isfinite(samples[i])) return false;
  }
  return true;
}

DEVICE_FUZZ_PLAIN_LOOP inline bool finite_or_marker(const float* samples, size_t floats) {
  for (size_t i = 0; i < floats; ++i) {
    if (!std::isfinite(samples[i]) && !std::isnan(samples[i])) return false;
  }
  return true;
}

// A firmware image of 1500 bytes (two blocks) in a memory file, named by its /proc path.
inline const std::string& firmware_image_path() {
  static const std::string* path = [] {
    const int fd = ::memfd_create("device-fuzz-image", 0);
    FUZZ_CHECK(fd >= 0);
    unsigned char image[1500];
    for (size_t i = 0; i < sizeof image; ++i) image[i] = static_cast<unsigned char>(i * 7);
    FUZZ_CHECK(::write(fd, image, sizeof image) == static_cast<ssize_t>(sizeof image));
    return new std::string("/proc/self/fd/" + std::to_string(fd));
  }();
  return *path;
}

// The libraries print diagnostics on standard output for every failed request; a fuzzing
// run would spend its time writing them.
inline void silence_standard_output() { FUZZ_CHECK(std::freopen("/dev/null", "w", stdout)); }

// After a close, or an open that failed: nothing the session obtained from libusb is held.
inline void check_everything_returned() {
  const usb_standin::Books b = usb_standin::books();
  if (!b.all_returned()) {
    std::fprintf(stderr,
                 "left behind: %d contexts, %d device lists, %d device references, %d handles, "
                 "%d claimed interfaces, %d transfers (%d in flight)\n",
                 b.contexts, b.device_lists, b.device_refs, b.handles, b.claimed_interfaces,
                 b.transfers, b.transfers_in_flight);
    std::abort();
  }
}

// An asynchronous read returned: no transfer of its ring is left, in flight or not.
inline void check_ring_released() {
  const usb_standin::Books b = usb_standin::books();
  if (b.transfers != 0) {
    std::fprintf(stderr, "the read returned leaving %d transfers (%d in flight)\n", b.transfers,
                 b.transfers_in_flight);
    std::abort();
  }
}

// A read that had its cancel this long ago and still runs does not end.
inline constexpr long kEventsAfterCancel = 5000;

}  // namespace device_fuzz
