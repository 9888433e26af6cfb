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
//
// Bulk IN URBs of those files take the shared-memory path (usbemu/shared_bulk.h): the
// program's URB is submitted as one whose buffer names a file in /dev/shm mapped here and by
// the testbed, so the data no longer travels the socket twice per URB; it is copied into the
// program's buffer when the URB is reaped. Everything else about the URB is the testbed's
// answer, as before.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/usbdevice_fs.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include "usbemu/shared_bulk.h"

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

// One shared-memory buffer of a node file, and the URB the testbed sees while it is used.
struct shared_slot {
  uint8_t* bytes;
  size_t size;
  int in_use;
  struct usbdevfs_urb* host;             // the program's URB while in flight
  struct usbemu_shared_bulk descriptor;  // the buffer of `submitted`
  struct usbdevfs_urb* submitted;        // what the testbed gets instead (no iso frames)
};

struct node_file {
  int socket;
  pthread_mutex_t lock;  // one call at a time over the connection
  pthread_mutex_t slots_lock;
  struct shared_slot** slots;
  size_t slot_count;
  int plain_bulk;  // the shared path is refused or unavailable: bulk URBs go the plain way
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
  pthread_mutex_init(&f->slots_lock, NULL);
  f->slots = NULL;
  f->slot_count = 0;
  const char* plain = getenv("NORVA_EMU_PLAIN_BULK");  // for comparisons: the path before
  f->plain_bulk = plain != NULL && *plain != '\0';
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

// A free buffer of at least `length` bytes (a new one when none fits); NULL when none can be
// made. slots_lock held.
static struct shared_slot* take_slot(struct node_file* f, size_t length) {
  struct shared_slot* best = NULL;
  for (size_t i = 0; i < f->slot_count; ++i) {
    struct shared_slot* s = f->slots[i];
    if (!s->in_use && s->size >= length && (best == NULL || s->size < best->size)) best = s;
  }
  if (best != NULL) {
    best->in_use = 1;
    return best;
  }
  static unsigned long counter;
  struct shared_slot* s = calloc(1, sizeof *s);
  struct usbdevfs_urb* submitted = calloc(1, sizeof *submitted);
  struct shared_slot** grown = realloc(f->slots, (f->slot_count + 1) * sizeof *grown);
  if (s == NULL || submitted == NULL || grown == NULL) {
    free(s);
    free(submitted);
    if (grown != NULL) f->slots = grown;
    return NULL;
  }
  f->slots = grown;
  snprintf(s->descriptor.path, sizeof s->descriptor.path, "%s%ld-%lu", USBEMU_SHARED_BULK_PREFIX,
           (long)getpid(), __atomic_add_fetch(&counter, 1, __ATOMIC_RELAXED));
  const int fd = libc.openat(AT_FDCWD, s->descriptor.path,
                             O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  void* bytes = MAP_FAILED;
  if (fd >= 0) {
    if (ftruncate(fd, (off_t)length) == 0) {
      bytes = mmap(NULL, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    libc.close(fd);
  }
  if (bytes == MAP_FAILED) {
    if (fd >= 0) syscall(SYS_unlinkat, AT_FDCWD, s->descriptor.path, 0);
    free(submitted);
    free(s);
    return NULL;
  }
  memcpy(s->descriptor.magic, USBEMU_SHARED_BULK_MAGIC, sizeof s->descriptor.magic);
  s->bytes = bytes;
  s->submitted = submitted;
  s->size = length;
  s->in_use = 1;
  f->slots[f->slot_count++] = s;
  return s;
}

// The slot whose URB the testbed knows at `submitted`, or (with `host`) the one in flight
// for the program's URB `host`. slots_lock held.
static struct shared_slot* slot_of(struct node_file* f, const void* submitted, const void* host) {
  for (size_t i = 0; i < f->slot_count; ++i) {
    struct shared_slot* s = f->slots[i];
    if (!s->in_use) continue;
    if ((submitted != NULL && (const void*)s->submitted == submitted) ||
        (host != NULL && (const void*)s->host == host)) {
      return s;
    }
  }
  return NULL;
}

static void free_slots(struct node_file* f) {
  for (size_t i = 0; i < f->slot_count; ++i) {
    munmap(f->slots[i]->bytes, f->slots[i]->size);
    // Normally gone already: the testbed unlinks it when it maps it.
    syscall(SYS_unlinkat, AT_FDCWD, f->slots[i]->descriptor.path, 0);
    free(f->slots[i]->submitted);
    free(f->slots[i]);
  }
  free(f->slots);
}

// Submits a bulk IN URB through a shared buffer; 0 when it went the plain way instead (the
// caller submits it then).
static int submit_shared(int fd, struct node_file* f, struct usbdevfs_urb* urb, long* result) {
  if (__atomic_load_n(&f->plain_bulk, __ATOMIC_RELAXED) || urb == NULL ||
      urb->type != USBDEVFS_URB_TYPE_BULK || (urb->endpoint & 0x80) == 0 ||
      urb->buffer_length <= 0) {
    return 0;
  }
  pthread_mutex_lock(&f->slots_lock);
  struct shared_slot* s = take_slot(f, (size_t)urb->buffer_length);
  if (s != NULL) {
    s->host = urb;
    *s->submitted = *urb;
    s->submitted->buffer = &s->descriptor;
    s->submitted->buffer_length = (int)sizeof s->descriptor;
    s->descriptor.length = (uint64_t)urb->buffer_length;
  }
  pthread_mutex_unlock(&f->slots_lock);
  if (s == NULL) {
    __atomic_store_n(&f->plain_bulk, 1, __ATOMIC_RELAXED);
    return 0;
  }
  const long r =
      remote_call(fd, f, kReqIoctl, (long)(uint32_t)USBDEVFS_SUBMITURB, (long)s->submitted);
  const int error = errno;
  if (r < 0) {
    pthread_mutex_lock(&f->slots_lock);
    s->in_use = 0;
    s->host = NULL;
    pthread_mutex_unlock(&f->slots_lock);
    if (error == USBEMU_SHARED_BULK_REFUSED_ERRNO) {
      __atomic_store_n(&f->plain_bulk, 1, __ATOMIC_RELAXED);
      return 0;
    }
  }
  errno = error;
  *result = r;
  return 1;
}

// After a successful reap: a URB of the shared path hands its outcome and data to the
// program's URB, whose address the program gets.
static void finish_reap(struct node_file* f, void* argument) {
  void** reaped = argument;
  pthread_mutex_lock(&f->slots_lock);
  struct shared_slot* s = slot_of(f, *reaped, NULL);
  if (s != NULL) {
    struct usbdevfs_urb* host = s->host;
    host->status = s->submitted->status;
    host->actual_length = s->submitted->actual_length;
    host->error_count = s->submitted->error_count;
    host->start_frame = s->submitted->start_frame;
    size_t n = host->actual_length > 0 ? (size_t)host->actual_length : 0;
    if (n > (size_t)host->buffer_length) n = (size_t)host->buffer_length;
    if (n > 0) memcpy(host->buffer, s->bytes, n);
    *reaped = host;
    s->in_use = 0;
    s->host = NULL;
  }
  pthread_mutex_unlock(&f->slots_lock);
}

// The URB the testbed knows for the program's URB `host` (for a discard).
static void* submitted_urb(struct node_file* f, void* host) {
  pthread_mutex_lock(&f->slots_lock);
  struct shared_slot* s = slot_of(f, NULL, host);
  void* known = s != NULL ? (void*)s->submitted : host;
  pthread_mutex_unlock(&f->slots_lock);
  return known;
}

// An ioctl of an emulated node file.
static long node_ioctl(int fd, struct node_file* f, unsigned long request, void* argument) {
  long result = 0;
  switch (request) {
    case USBDEVFS_SUBMITURB:
      if (submit_shared(fd, f, argument, &result)) return result;
      break;
    case USBDEVFS_DISCARDURB: argument = submitted_urb(f, argument); break;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY: {
      result = remote_call(fd, f, kReqIoctl, (long)(uint32_t)request, (long)argument);
      if (result == 0) {
        const int error = errno;
        finish_reap(f, argument);
        errno = error;
      }
      return result;
    }
    default: break;
  }
  return remote_call(fd, f, kReqIoctl, (long)(uint32_t)request, (long)argument);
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
  if (f != NULL) return (int)node_ioctl(fd, f, request, argument);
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
    free_slots(f);
    pthread_mutex_destroy(&f->slots_lock);
    pthread_mutex_destroy(&f->lock);
    free(f);
  }
  return next.close(fd);
}
