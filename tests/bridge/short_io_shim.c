/* Preloaded into netrelay by the short-I/O test: send() on any socket and write()/writev() on
 * standard output take only a few bytes per call, as a busy kernel may, so every partial send
 * and partial write path of the program is walked again and again. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdatomic.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static atomic_uint calls;

/* The next definition of `name` after this library (a union: ISO C has no cast from an object
 * pointer to a function pointer). */
typedef ssize_t (*send_fn)(int, const void*, size_t, int);
typedef ssize_t (*write_fn)(int, const void*, size_t);
typedef ssize_t (*writev_fn)(int, const struct iovec*, int);
union next_symbol {
  void* object;
  send_fn send;
  write_fn write;
  writev_fn writev;
};

static union next_symbol next(const char* name) {
  union next_symbol s;
  s.object = dlsym(RTLD_NEXT, name);
  return s;
}

/* 1, 2 or 3 bytes, in turn. */
static size_t allowance(size_t len) {
  const size_t k = atomic_fetch_add(&calls, 1u) % 3u + 1u;
  return len < k ? len : k;
}

ssize_t send(int fd, const void* buf, size_t len, int flags) {
  static send_fn real;
  if (!real) real = next("send").send;
  return real(fd, buf, allowance(len), flags);
}

ssize_t write(int fd, const void* buf, size_t len) {
  static write_fn real;
  if (!real) real = next("write").write;
  return real(fd, buf, fd == STDOUT_FILENO ? allowance(len) : len);
}

ssize_t writev(int fd, const struct iovec* iov, int count) {
  static writev_fn real;
  if (!real) real = next("writev").writev;
  if (fd != STDOUT_FILENO) return real(fd, iov, count);
  /* Only the first few bytes of the first non-empty piece. */
  for (int i = 0; i < count; ++i) {
    if (iov[i].iov_len == 0) continue;
    struct iovec one = {iov[i].iov_base, allowance(iov[i].iov_len)};
    return real(fd, &one, 1);
  }
  return real(fd, iov, count);
}
