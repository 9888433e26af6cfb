// norva-emu's own preload library, loaded ahead of umockdev's libumockdev-preload in the
// program it runs. It takes the files under /dev off umockdev's hands:
//
// umockdev's preload library (0.17.16) gives every open file whose path starts with "/dev/"
// a connection to the testbed's ioctl sockets (the device's own one, or "_default" for
// /dev/null, /dev/urandom, /dev/shm/... which the testbed does not emulate) and keeps these
// files in a table of 50 entries; the 51st open file aborts the program with
// "libumockdev-preload fd_map_add(): overflow". A host that holds more than about 45
// receivers open, or loads libraries that keep /dev files open (SoapySDR's modules), hits it.
//
// Here, a file of an emulated device node is opened on the testbed's node and gets its own
// connection to the device's ioctl socket, kept in a table that grows; its ioctl(), read() and
// write() calls go over that connection in umockdev's own protocol, so the testbed answers
// them exactly as it answers umockdev's preload library. Other /dev files are opened
// straight, as without a testbed (umockdev's "_default" handler would only have run their
// ioctls on the real file). Everything else goes on to umockdev's library.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))

// umockdev's ioctl socket protocol: every message is three longs {command, arg1, arg2}.
enum {
  kReqIoctl = 1,     // client: ioctl(request = arg1, argument = arg2)
  kResRun = 2,       // client: result of running the call itself {result, errno}
  kResDone = 3,      // server: the call's result {result, errno}
  kReqRunReal = 4,   // server: run the call on the real file
  kReqReadMem = 5,   // server: send arg2 bytes of this process's memory at arg1
  kReqWriteMem = 6,  // server: receive arg2 bytes into this process's memory at arg1
  kReqRead = 7,      // client: read(buffer = arg1, length = arg2)
  kReqWrite = 8,     // client: write(buffer = arg1, length = arg2)
  kReqAbort = 0xff,  // server: the emulation has ended
};

struct message {
  long command;
  long arg1;
  long arg2;
};

struct node_file {
  int socket;
  pthread_mutex_t lock;  // one call at a time over the connection
};

// The table of emulated node files, indexed by file descriptor.
static pthread_mutex_t table_lock = PTHREAD_MUTEX_INITIALIZER;
static struct node_file** table;
static size_t table_size;

typedef int (*openat_fn)(int, const char*, int, ...);
typedef int (*ioctl_fn)(int, unsigned long, ...);
typedef ssize_t (*read_fn)(int, void*, size_t);
typedef ssize_t (*write_fn)(int, const void*, size_t);
typedef int (*close_fn)(int);
typedef ssize_t (*send_fn)(int, const void*, size_t, int);
typedef ssize_t (*recv_fn)(int, void*, size_t, int);
typedef FILE* (*fopen_fn)(const char*, const char*);
typedef int (*fstatat_fn)(int, const char*, struct stat*, int);
typedef int (*socket_fn)(int, int, int);
typedef int (*connect_fn)(int, const struct sockaddr*, socklen_t);

// libc's own functions (bypassing umockdev's wrappers), and the next ones in the lookup
// order (umockdev's).
static struct {
  openat_fn openat;
  ioctl_fn ioctl;
  read_fn read;
  write_fn write;
  close_fn close;
  send_fn send;
  recv_fn recv;
  fopen_fn fopen;
  fopen_fn fopen64;
  fstatat_fn fstatat;
  socket_fn socket;
  connect_fn connect;
} libc;

static struct {
  openat_fn openat;
  openat_fn openat64;
  ioctl_fn ioctl;
  read_fn read;
  write_fn write;
  close_fn close;
  fopen_fn fopen;
  fopen_fn fopen64;
} next;

static void* must(void* f, const char* name) {
  if (f == NULL) {
    fprintf(stderr, "norva-emu preload: no function %s\n", name);
    abort();
  }
  return f;
}

static void look_up(void) {
  void* c = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
  if (c == NULL) must(NULL, "libc.so.6");
    // dlsym() returns functions as object pointers; copied as POSIX allows.
#define SET(field, pointer)         \
  do {                              \
    void* p = (pointer);            \
    memcpy(&(field), &p, sizeof p); \
  } while (0)
#define FROM_LIBC(name) SET(libc.name, must(dlsym(c, #name), #name))
#define FROM_NEXT(name) SET(next.name, must(dlsym(RTLD_NEXT, #name), #name))
  FROM_LIBC(openat);
  FROM_LIBC(ioctl);
  FROM_LIBC(read);
  FROM_LIBC(write);
  FROM_LIBC(close);
  FROM_LIBC(send);
  FROM_LIBC(recv);
  FROM_LIBC(fopen);
  FROM_LIBC(fopen64);
  FROM_LIBC(fstatat);
  FROM_LIBC(socket);
  FROM_LIBC(connect);
  FROM_NEXT(openat);
  FROM_NEXT(openat64);
  FROM_NEXT(ioctl);
  FROM_NEXT(read);
  FROM_NEXT(write);
  FROM_NEXT(close);
  FROM_NEXT(fopen);
  FROM_NEXT(fopen64);
#undef FROM_LIBC
#undef FROM_NEXT
#undef SET
}

static pthread_once_t looked_up = PTHREAD_ONCE_INIT;
static void functions(void) { pthread_once(&looked_up, look_up); }

static struct node_file* find(int fd) {
  pthread_mutex_lock(&table_lock);
  struct node_file* f = fd >= 0 && (size_t)fd < table_size ? table[fd] : NULL;
  pthread_mutex_unlock(&table_lock);
  return f;
}

static void remember(int fd, struct node_file* f) {
  pthread_mutex_lock(&table_lock);
  if ((size_t)fd >= table_size) {
    size_t size = table_size == 0 ? 64 : table_size;
    while (size <= (size_t)fd) size *= 2;
    struct node_file** grown = realloc(table, size * sizeof *grown);
    if (grown == NULL) abort();
    memset(grown + table_size, 0, (size - table_size) * sizeof *grown);
    table = grown;
    table_size = size;
  }
  table[fd] = f;
  pthread_mutex_unlock(&table_lock);
}

static struct node_file* forget(int fd) {
  pthread_mutex_lock(&table_lock);
  struct node_file* f = NULL;
  if (fd >= 0 && (size_t)fd < table_size) {
    f = table[fd];
    table[fd] = NULL;
  }
  pthread_mutex_unlock(&table_lock);
  return f;
}

// The testbed's copy of an absolute /dev path (`subfolder` "" for the node, "/ioctl/" for its
// ioctl socket) into `out`; false when the path is not under /dev or there is no testbed.
static int testbed_path(const char* path, const char* subfolder, char* out, size_t size) {
  const char* dir = getenv("UMOCKDEV_DIR");
  if (path == NULL || dir == NULL || strncmp(path, "/dev/", 5) != 0) return 0;
  const int n = snprintf(out, size, "%s%s%s", dir, subfolder, path);
  return n > 0 && (size_t)n < size;
}

enum dev_file { kNotDev, kEmulatedNode, kInTestbed, kNotInTestbed };

static enum dev_file classify(const char* path) {
  char node[PATH_MAX];
  char socket_path[PATH_MAX];
  struct stat st;
  if (!testbed_path(path, "", node, sizeof node) ||
      !testbed_path(path, "/ioctl/", socket_path, sizeof socket_path)) {
    return kNotDev;
  }
  if (libc.fstatat(AT_FDCWD, socket_path, &st, 0) == 0 && S_ISSOCK(st.st_mode)) {
    return kEmulatedNode;
  }
  return libc.fstatat(AT_FDCWD, node, &st, AT_SYMLINK_NOFOLLOW) == 0 ? kInTestbed : kNotInTestbed;
}

// Opens the testbed's node for `path` and connects the file to the device's ioctl socket.
static int open_node(const char* path, int flags, mode_t mode) {
  char node[PATH_MAX];
  char socket_path[PATH_MAX];
  testbed_path(path, "", node, sizeof node);
  testbed_path(path, "/ioctl/", socket_path, sizeof socket_path);
  const int fd = libc.openat(AT_FDCWD, node, flags, mode);
  if (fd < 0) return fd;
  const int saved = errno;
  struct sockaddr_un address = {.sun_family = AF_UNIX};
  const int s = libc.socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0 || strlen(socket_path) >= sizeof address.sun_path) {
    fprintf(stderr, "norva-emu preload: cannot open an ioctl socket for %s\n", path);
    exit(1);
  }
  strcpy(address.sun_path, socket_path);
  if (libc.connect(s, (const struct sockaddr*)&address, sizeof address) != 0) {
    fprintf(stderr, "norva-emu preload: cannot connect to the ioctl socket for %s\n", path);
    exit(1);
  }
  struct node_file* f = malloc(sizeof *f);
  if (f == NULL) abort();
  f->socket = s;
  pthread_mutex_init(&f->lock, NULL);
  remember(fd, f);
  errno = saved;
  return fd;
}

static void fail(const char* what) {
  fprintf(stderr, "ERROR: norva-emu preload: %s on the ioctl socket, errno: %d\n", what, errno);
  abort();
}

static void transfer(int s, void* data, size_t length, int sending) {
  char* bytes = data;
  for (size_t done = 0; done < length;) {
    const ssize_t n = sending ? libc.send(s, bytes + done, length - done, MSG_NOSIGNAL)
                              : libc.recv(s, bytes + done, length - done, 0);
    if (n == 0) fail("end of file");
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("error");
    }
    done += (size_t)n;
  }
}

// Runs the call the server asks this process to run on the file itself.
static long run_real(int fd, const struct message* request) {
  switch (request->command) {
    case kReqIoctl: return libc.ioctl(fd, (unsigned long)request->arg1, (void*)request->arg2);
    case kReqRead: return libc.read(fd, (void*)request->arg1, (size_t)request->arg2);
    default: return libc.write(fd, (const void*)request->arg1, (size_t)request->arg2);
  }
}

// One call over the file's connection, answered by the testbed.
static long remote_call(int fd, struct node_file* f, long command, long arg1, long arg2) {
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  pthread_mutex_lock(&f->lock);
  const struct message request = {command, arg1, arg2};
  transfer(f->socket, (void*)&request, sizeof request, 1);
  struct message m;
  for (;;) {
    transfer(f->socket, &m, sizeof m, 0);
    if (m.command == kResDone) break;
    switch (m.command) {
      case kReqReadMem: transfer(f->socket, (void*)m.arg1, (size_t)m.arg2, 1); break;
      case kReqWriteMem: transfer(f->socket, (void*)m.arg1, (size_t)m.arg2, 0); break;
      case kReqRunReal: {
        struct message answer = {kResRun, run_real(fd, &request), 0};
        answer.arg2 = errno;
        transfer(f->socket, &answer, sizeof answer, 1);
        break;
      }
      case kReqAbort:
        fprintf(stderr, "ERROR: norva-emu preload: the emulation has ended, exiting\n");
        abort();
      default:
        fprintf(stderr, "ERROR: norva-emu preload: unknown ioctl socket command %ld\n", m.command);
        abort();
    }
  }
  pthread_mutex_unlock(&f->lock);
  pthread_sigmask(SIG_SETMASK, &before, NULL);
  errno = (int)m.arg2;
  return m.arg1;
}

static int open_common(int dirfd, const char* path, int flags, mode_t mode, openat_fn then) {
  functions();
  switch (classify(path)) {
    case kEmulatedNode: return open_node(path, flags, mode);
    case kNotInTestbed: return libc.openat(dirfd, path, flags, mode);
    default: return then(dirfd, path, flags, mode);
  }
}

static mode_t mode_argument(int flags, va_list args) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

#define OPEN_MODE(flags, mode)         \
  mode_t mode;                         \
  do {                                 \
    va_list args;                      \
    va_start(args, flags);             \
    mode = mode_argument(flags, args); \
    va_end(args);                      \
  } while (0)

EXPORT int open(const char* path, int flags, ...) {
  OPEN_MODE(flags, mode);
  functions();
  return open_common(AT_FDCWD, path, flags, mode, next.openat);
}

EXPORT int open64(const char* path, int flags, ...) {
  OPEN_MODE(flags, mode);
  functions();
  return open_common(AT_FDCWD, path, flags, mode, next.openat64);
}

EXPORT int openat(int dirfd, const char* path, int flags, ...) {
  OPEN_MODE(flags, mode);
  functions();
  return open_common(dirfd, path, flags, mode, next.openat);
}

EXPORT int openat64(int dirfd, const char* path, int flags, ...) {
  OPEN_MODE(flags, mode);
  functions();
  return open_common(dirfd, path, flags, mode, next.openat64);
}

EXPORT int __open_2(const char* path, int flags) { return open(path, flags); }
EXPORT int __open64_2(const char* path, int flags) { return open64(path, flags); }

EXPORT FILE* fopen(const char* path, const char* how) {
  functions();
  return (classify(path) == kNotInTestbed ? libc.fopen : next.fopen)(path, how);
}

EXPORT FILE* fopen64(const char* path, const char* how) {
  functions();
  return (classify(path) == kNotInTestbed ? libc.fopen64 : next.fopen64)(path, how);
}

EXPORT int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* argument = va_arg(args, void*);
  va_end(args);
  functions();
  struct node_file* f = find(fd);
  if (f != NULL) return (int)remote_call(fd, f, kReqIoctl, (long)(uint32_t)request, (long)argument);
  return next.ioctl(fd, request, argument);
}

EXPORT ssize_t read(int fd, void* buffer, size_t length) {
  functions();
  struct node_file* f = find(fd);
  if (f != NULL) return remote_call(fd, f, kReqRead, (long)buffer, (long)length);
  return next.read(fd, buffer, length);
}

EXPORT ssize_t write(int fd, const void* buffer, size_t length) {
  functions();
  struct node_file* f = find(fd);
  if (f != NULL) return remote_call(fd, f, kReqWrite, (long)buffer, (long)length);
  return next.write(fd, buffer, length);
}

EXPORT int close(int fd) {
  functions();
  struct node_file* f = forget(fd);
  if (f != NULL) {
    libc.close(f->socket);
    pthread_mutex_destroy(&f->lock);
    free(f);
  }
  return next.close(fd);
}
