/* The receiver libraries built into one of our own front ends (CMake targets norva_embedded and
 * norva_sdr_embedded): the same code and the same C interface as libnorva and libnorva_sdr
 * (norva.h, norva_sdr.h), linked statically with hidden visibility, so nothing of it is exported
 * from the program or module it is linked into, and the two link side by side.
 *
 * What differs:
 *   - every message the shared library prints (on standard output: "usb_open error %d", the
 *     cancellation trace, firmware progress, print_buff's lines, ...) is handed, fully formatted
 *     and byte for byte the same, to norva_embedded_message, which the FRONT END defines; the
 *     process's standard output is never written. One call is one printf of the library, made
 *     on the thread that prints it (the sample callback's thread for the streaming trace).
 *   - both libraries have a to_bin and a print_buff: here they are named apart, below.
 *   - each notes the first control transfer that failed on each thread (the setters report
 *     success whatever their transfers gave): take_transfer_failure, below.
 */
#ifndef NORVA_EMBEDDED_H
#define NORVA_EMBEDDED_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define NORVA_EMBEDDED_NOEXCEPT noexcept
extern "C" {
#else
#define NORVA_EMBEDDED_NOEXCEPT
#endif

/* The stream the shared library would have written the message to. */
#define NORVA_EMBEDDED_STDOUT 1
#define NORVA_EMBEDDED_STDERR 2

/* Defined by the front end. library is "libnorva" or "libnorva_sdr", stream one of the two
 * above, text the message's length bytes (not NUL-terminated, valid during the call). Called
 * from inside the libraries, also from the sample callback's thread: it must not throw, must
 * return promptly and must not call back into the library that printed. */
void norva_embedded_message(const char* library, int stream, const char* text,
                            size_t length) NORVA_EMBEDDED_NOEXCEPT;

/* to_bin and print_buff of each library (print_buff's lines come as messages). */
char* norva_embedded_to_bin(uint16_t value, char* out);
void norva_embedded_print_buff(void* buf, int length);
char* norva_sdr_embedded_to_bin(uint16_t value, char* out);
void norva_sdr_embedded_print_buff(void* buf, int length);

/* The libusb code (negative) of the first control transfer of the library that failed on the
 * calling thread since the last call; 0 when none failed. Each call starts afresh. */
int norva_embedded_take_transfer_failure(void);
int norva_sdr_embedded_take_transfer_failure(void);

/* A cancel that also stops a read that is not running yet (the C interface's cancel does
 * nothing while a read is starting): a running read is cancelled at once, one still starting
 * as soon as it runs. The request is kept until clear_cancel_latch: a front end calls that
 * once its read has returned and no cancel of its is still under way, so a request never
 * reaches the next read. Return the C interface's codes (-1, -2 for a record not usable). */
struct norva_dev;
struct norva_sdr_dev;
int norva_embedded_latch_cancel(struct norva_dev* dev);
int norva_embedded_clear_cancel_latch(struct norva_dev* dev);
int norva_sdr_embedded_latch_cancel(struct norva_sdr_dev* dev);
int norva_sdr_embedded_clear_cancel_latch(struct norva_sdr_dev* dev);

#ifdef __cplusplus
}
#endif

#endif /* NORVA_EMBEDDED_H */
