/*
 * Makes a FIFO's one-page buffer stand in for the readiness of a device node: set_ready(true)
 * drains it so a poll reports it writable, set_ready(false) fills it so a poll does not. Each
 * switch loops nonblocking reads or writes of whole pages until the call stops moving data, so the
 * pipe ends fully empty or fully full.
 */
#include "readiness_fifo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace usbemu {

namespace {
[[noreturn]] void die(const char* what, const std::string& path) {
  std::fprintf(stderr, "usbemu: %s %s: %s\n", what, path.c_str(), std::strerror(errno));
  std::abort();
}
}  // namespace

ReadinessFifo::ReadinessFifo(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) die("cannot remove", path);
  if (::mkfifo(path.c_str(), 0666) != 0) die("cannot create FIFO", path);
  // Opening read-write means the FIFO needs no other party to open it, and O_NONBLOCK lets the
  // fill and drain loops in set_ready stop instead of blocking.
  fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) die("cannot open FIFO", path);
  // One page: filling and draining it stays cheap.
  ::fcntl(fd_, F_SETPIPE_SZ, 4096);
  // ready_ starts true, so this call is not skipped and really fills the buffer.
  set_ready(false);
}

ReadinessFifo::~ReadinessFifo() {
  if (fd_ >= 0) ::close(fd_);
}

void ReadinessFifo::set_ready(bool ready) {
  if (ready == ready_) return;
  ready_ = ready;
  char page[4096];
  if (ready) {
    while (::read(fd_, page, sizeof page) > 0) {
    }
  } else {
    std::memset(page, 0, sizeof page);
    while (::write(fd_, page, sizeof page) > 0) {
    }
  }
}

}  // namespace usbemu
