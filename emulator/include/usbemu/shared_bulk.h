/* The shared-memory bulk path between a program's preload library and the emulated device.
 *
 * Over umockdev's ioctl socket, a bulk IN URB costs two copies of its whole buffer through
 * the socket (the buffer is read from the program when the URB is submitted and written back
 * when it is reaped). A preload library in the program may instead submit, in place of the
 * program's URB, one whose buffer is this small descriptor: it names a file in /dev/shm that
 * the program has mapped and that holds `length` bytes. The device maps the same file,
 * unlinks it, fills the URB's data there and completes the descriptor's URB as any other;
 * the preload library copies the data into the program's buffer when the URB is reaped.
 * Everything else about the URB (status, actual length, cancellation, faults, device loss,
 * counts) is unchanged. A device that cannot map the file fails the submission with
 * EREMOTEIO, and the preload library goes back to the plain path.
 *
 * C and C++. */
#ifndef USBEMU_SHARED_BULK_H
#define USBEMU_SHARED_BULK_H

#include <stdint.h>

#define USBEMU_SHARED_BULK_MAGIC "usbemu-shm-bulk" /* 15 characters and the NUL */
#define USBEMU_SHARED_BULK_PREFIX "/dev/shm/usbemu-bulk-"
#define USBEMU_SHARED_BULK_REFUSED_ERRNO 121 /* EREMOTEIO on Linux */

struct usbemu_shared_bulk {
  char magic[16];  /* USBEMU_SHARED_BULK_MAGIC */
  uint64_t length; /* bytes of data in the file (the program's buffer length) */
  char path[104];  /* the file: USBEMU_SHARED_BULK_PREFIX and a name without '/' */
};

#ifdef __cplusplus
static_assert(sizeof(usbemu_shared_bulk) == 128, "fixed layout");
#else
_Static_assert(sizeof(struct usbemu_shared_bulk) == 128, "fixed layout");
#endif

#endif
