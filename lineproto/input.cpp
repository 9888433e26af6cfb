/*
 * Retries read(2) on EINTR and, on a non-blocking descriptor, blocks in poll before retrying.
 */
#include "input.h"

#include <poll.h>
#include <unistd.h>
#include <cerrno>

namespace lineproto {

ssize_t read_some(int fd, void* buf, std::size_t len) {
  for (;;) {
    const ssize_t n = ::read(fd, buf, len);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd p{fd, POLLIN, 0};
      // A failing poll, unless interrupted, ends in -1.
      if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
    }
    return -1;
  }
}

}  // namespace lineproto
