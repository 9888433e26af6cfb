/* libnorva_sdr: driver for the kestrel norva USB receiver, whose firmware runs the RF chips:
 * the library sends tuning, rate, bandwidth and gain commands, scans lists of frequencies with
 * tagged sample buffers, streams and converts samples, and reads and writes the firmware and
 * a 256-byte user storage. Plain C interface, usable from C99 and C++; link with -lnorva_sdr
 * (pkg-config norva_sdr).
 *
 * THE RECORD. norva_sdr_open creates a device record (norva_sdr_dev_t, opaque) and
 * norva_sdr_close or norva_sdr_reset frees it; after either returns 0 the pointer is dangling.
 * Every function that takes a record answers NORVA_SDR_ERR_NO_DEV (-1) for a null record and
 * NORVA_SDR_ERR_NOT_OPEN (-2) for a record without libusb context or device handle, and does
 * nothing else. The library keeps no global state and starts no threads.
 *
 * RETURN CODES. 0 is success; failures are negative: the NORVA_SDR_ERR_* codes below, or a
 * libusb code passed through where a function says so (same numbers: -5 from a read may be
 * LIBUSB_ERROR_NOT_FOUND). norva_sdr_error_name gives the text. Diagnostics are printed on
 * standard output ("NORVA_RUNNING...", "NORVA_CANCELING..." and others); control requests
 * have a 300 ms time-out and are never retried.
 *
 * THREADS. A record is configured from one host thread at a time. While one thread blocks in
 * norva_sdr_read_async (the reading thread):
 *   - another thread may call every setter, the scanning functions, the get functions,
 *     the user storage functions, norva_sdr_cancel_async, and norva_sdr_close /
 *     norva_sdr_reset (which stop the read and wait for it to end);
 *   - the setters must not run on two threads at once, and nothing may use the record while
 *     or after it is closed (cancel and close must not overlap either);
 *   - synchronous mode, the firmware functions and a second read are refused with their codes.
 * While norva_sdr_read_sync blocks, no other thread may close the record.
 *
 * THE SAMPLE CALLBACK (norva_sdr_cb_t) runs inside libusb's event handling, normally on the
 * reading thread (libusb may run it on a thread that is waiting for a setter's request at that
 * moment; never two calls at once), once per full buffer that completes while the stream runs (none
 * while it is being cancelled): buf holds buf_length complex samples as interleaved floats (I
 * first, DC removed, scaled by 2^-15, Q gain-corrected), owned by the library and valid only until
 * the callback returns; dev is the record. The callback must return promptly, must not throw (it is
 * called from C), and may call only norva_sdr_cancel_async, norva_sdr_get_scan_index (the scan
 * position of this buffer), norva_sdr_is_scanning and functions that send nothing to the
 * receiver. It must not call norva_sdr_close / norva_sdr_reset (it would wait for itself), a
 * setter or any other function that sends a request (the request would wait for the event
 * handling it is called from), nor start another read.
 *
 * EXAMPLE (compiled as part of the library's tests):
 *
 *   static void on_samples(float *iq, uint32_t n, norva_sdr_dev_t *dev, void *ctx) {
 *       unsigned long *total = (unsigned long *)ctx;
 *       int position = norva_sdr_get_scan_index(dev);   // -1 outside a scan
 *       *total += n;                                     // iq[2*i] is I, iq[2*i+1] is Q
 *       (void)iq; (void)position;
 *   }
 *
 *   norva_sdr_dev_t *dev = NULL;
 *   unsigned long total = 0;
 *   int rc = norva_sdr_open(&dev, 0);
 *   if (rc != NORVA_SDR_OK) { printf("open: %s\n", norva_sdr_error_name(rc)); return rc; }
 *   norva_sdr_set_frequency(dev, 433.92e6);
 *   norva_sdr_set_samplerate(dev, 10e6);
 *   norva_sdr_set_lna_gain(dev, 2);
 *   rc = norva_sdr_read_async(dev, on_samples, &total, 0, 0);  // blocks until another thread
 *                                                              // calls norva_sdr_cancel_async
 *   norva_sdr_close(dev);
 */
#ifndef NORVA_SDR_H
#define NORVA_SDR_H

#include <stdint.h>

#if defined(NORVA_SDR_BUILD_LIBRARY) && (defined(__GNUC__) || defined(__clang__))
#define NORVA_SDR_API __attribute__((visibility("default")))
#else
#define NORVA_SDR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Return codes; norva_sdr_error_name gives their texts. */
#define NORVA_SDR_OK 0
#define NORVA_SDR_ERR_NO_DEV (-1)
#define NORVA_SDR_ERR_NOT_OPEN (-2)
#define NORVA_SDR_ERR_NO_MEM (-3)
#define NORVA_SDR_ERR_TRANSFER (-4)
#define NORVA_SDR_ERR_ASYNC_IN_SYNC (-5)
#define NORVA_SDR_ERR_SYNC_IN_ASYNC (-6)
#define NORVA_SDR_ERR_SYNC_NOT_STARTED (-7)
#define NORVA_SDR_ERR_UNSUPPORTED (-8)
#define NORVA_SDR_ERR_LIBUSB (-9)
#define NORVA_SDR_ERR_BAD_PARAM (-10)

/* Vendor control requests (OUT: request type 0x40, IN: 0xC0), 300 ms time-out each. */
#define NORVA_SDR_REQ_RESET 0xE0
#define NORVA_SDR_REQ_CMD 0xE1
#define NORVA_SDR_REQ_USER_READ 0xE3
#define NORVA_SDR_REQ_USER_WRITE 0xE4
#define NORVA_SDR_REQ_INFO 0xE8
#define NORVA_SDR_REQ_FW_READ 0xEC
#define NORVA_SDR_REQ_FW_WRITE 0xED

/* Firmware commands: wValue of NORVA_SDR_REQ_CMD. */
#define NORVA_SDR_CMD_OPEN 0x00
#define NORVA_SDR_CMD_CLOSE 0x01
#define NORVA_SDR_CMD_RX_START 0x02
#define NORVA_SDR_CMD_RX_STOP 0x03
#define NORVA_SDR_CMD_FREQUENCY 0x10
#define NORVA_SDR_CMD_SAMPLERATE 0x11
#define NORVA_SDR_CMD_BANDWIDTH 0x12
#define NORVA_SDR_CMD_AUTO_BANDWIDTH 0x13
#define NORVA_SDR_CMD_DIRECT_SAMPLING 0x20
#define NORVA_SDR_CMD_CLK_SOURCE 0x21
#define NORVA_SDR_CMD_LNA_GAIN 0x22
#define NORVA_SDR_CMD_VGA_GAIN 0x23
#define NORVA_SDR_CMD_USER_GPO 0x30
#define NORVA_SDR_CMD_SCAN_START 0x40
#define NORVA_SDR_CMD_SCAN_STOP 0x41

/* USB identity of the kestrel receiver. */
#define NORVA_SDR_USB_VID 0x16D0
#define NORVA_SDR_USB_PID 0x132E
#define NORVA_SDR_USB_BCD_KESTREL 0x0101

typedef struct norva_sdr_dev norva_sdr_dev_t; /* opaque */
/* Sample callback: buf_length complex samples in buf (2 floats each), the record and ctx as
 * given to norva_sdr_read_async. See THE SAMPLE CALLBACK above for what it may do. */
typedef void (*norva_sdr_cb_t)(float* buf, uint32_t buf_length, norva_sdr_dev_t* dev, void* ctx);

/* ---- Library frame ---------------------------------------------------------------------
 * get_api_info: "3.3.0 (kestrel) " and the build's date and time into lib_version (at least
 * 37 bytes), "libusb" into drv_version (7 bytes); null buffers skipped; returns 0; any thread.
 * get_device_count / list_devices: number of attached kestrel receivers; list_devices appends
 * to a non-null serials, without emptying it first (pass an empty string, or text to extend),
 * each serial number (up to 255 characters, "XXXXXXXXXXXX" when it cannot be opened) and a
 * blank: provide 256 bytes per receiver + 1 beyond the text already there.
 * open: 0 and the record in *out_dev; NORVA_SDR_ERR_NO_MEM; libusb_init's code; or
 * NORVA_SDR_ERR_NO_DEV for any other failure (*out_dev untouched, nothing survives).
 * close: stops a read on another thread (at once) and waits for it, ends synchronous mode,
 * tells the firmware, frees the record; 0, or -1/-2 and nothing is freed. reset: the same and
 * the receiver resets. check: -1, -2 or 0. get_board_info: 64-byte buffers, fw_version 129;
 * null buffers skipped. error_name: constant text, never null. ctrl_in/ctrl_out/fx3_cmd and
 * set_user_gpo return libusb_control_transfer's result (bytes moved, or a negative libusb
 * code). to_bin/print_buff: debugging aids as in libnorva (to_bin needs 17 bytes), except that
 * print_buff prints the word values signed (-32768..32767) where libnorva's prints them
 * unsigned. Both libraries export these two names, each in its own symbol version
 * (LIBNORVA_SDR_3 here, LIBNORVA_2 there): a host's reference binds to the library it was
 * linked against, and each library's own calls stay inside it, whichever is loaded first. */
NORVA_SDR_API int norva_sdr_get_api_info(char* lib_version, char* drv_version);
NORVA_SDR_API int norva_sdr_get_device_count(void);
NORVA_SDR_API int norva_sdr_list_devices(char* serials);
NORVA_SDR_API int norva_sdr_open(norva_sdr_dev_t** out_dev, uint32_t index);
NORVA_SDR_API int norva_sdr_close(norva_sdr_dev_t* dev);
NORVA_SDR_API int norva_sdr_reset(norva_sdr_dev_t* dev);
NORVA_SDR_API int norva_sdr_check(norva_sdr_dev_t* dev);
NORVA_SDR_API int norva_sdr_get_board_info(norva_sdr_dev_t* dev, char* hw_revision,
                                           char* fw_version, char* manufacturer, char* product,
                                           char* serial);
NORVA_SDR_API const char* norva_sdr_error_name(int error);
NORVA_SDR_API int norva_sdr_ctrl_in(norva_sdr_dev_t* dev, uint8_t request, uint16_t value,
                                    uint16_t index, uint8_t* data, uint16_t length);
NORVA_SDR_API int norva_sdr_ctrl_out(norva_sdr_dev_t* dev, uint8_t request, uint16_t value,
                                     uint16_t index, uint8_t* data, uint16_t length);
NORVA_SDR_API int norva_sdr_fx3_cmd(norva_sdr_dev_t* dev, uint8_t request, uint16_t value,
                                    uint16_t index);
NORVA_SDR_API int norva_sdr_set_user_gpo(norva_sdr_dev_t* dev, uint32_t value);
NORVA_SDR_API char* to_bin(uint16_t value, char* out);
NORVA_SDR_API void print_buff(void* buf, int length);

/* ---- Tuning, rates and gains (host thread; allowed while a read streams) -------------------
 * Each setter sends one firmware command and returns 0 (the firmware answers nothing).
 * set_auto_bandwidth returns NORVA_SDR_ERR_BAD_PARAM for a factor outside 0..1 (nothing sent).
 * get_samplerates: the table of this firmware (9 rates for firmware 2.x/3.x, 11 for 4.x) into
 * a non-null rates (provide 11 doubles) and its size into a non-null count; -8 for another
 * firmware, nothing stored. */
NORVA_SDR_API int norva_sdr_set_frequency(norva_sdr_dev_t* dev, double hz);
NORVA_SDR_API int norva_sdr_set_samplerate(norva_sdr_dev_t* dev, double hz);
NORVA_SDR_API int norva_sdr_get_samplerates(norva_sdr_dev_t* dev, double* rates, int* count);
NORVA_SDR_API int norva_sdr_set_bandwidth(norva_sdr_dev_t* dev, double hz);
NORVA_SDR_API int norva_sdr_set_auto_bandwidth(norva_sdr_dev_t* dev, double factor);
NORVA_SDR_API int norva_sdr_set_lna_gain(norva_sdr_dev_t* dev, uint32_t value);
NORVA_SDR_API int norva_sdr_set_vga_gain(norva_sdr_dev_t* dev, uint32_t value);
NORVA_SDR_API int norva_sdr_set_direct_sampling(norva_sdr_dev_t* dev, uint32_t value);
NORVA_SDR_API int norva_sdr_set_clk_source(norva_sdr_dev_t* dev, int value);
NORVA_SDR_API extern const double norva30_sample_rates[9];
NORVA_SDR_API extern const double norva40_sample_rates[11];

/* ---- Frequency scanning (host thread; allowed while a read streams) -------------------------
 * start_scan sends the list (count entries in Hz, within the firmware's limits, else -8 and
 * nothing sent); 0, or the libusb result when the list did not go out whole. Buffers then
 * carry the position in the list: get_scan_index gives the position of the last converted
 * buffer, -1 when it carried none. stop_scan: 0, or the request's libusb result (then still
 * scanning). is_scanning: 1 or 0. A read with buffers shorter than 16 x 4096 samples switches
 * scanning off in the record. */
NORVA_SDR_API int norva_sdr_start_scan(norva_sdr_dev_t* dev, const uint64_t* frequencies,
                                       uint32_t count);
NORVA_SDR_API int norva_sdr_stop_scan(norva_sdr_dev_t* dev);
NORVA_SDR_API int norva_sdr_get_scan_index(norva_sdr_dev_t* dev);
NORVA_SDR_API int norva_sdr_is_scanning(norva_sdr_dev_t* dev);

/* ---- Streaming and conversion ----------------------------------------------------------
 * read_async (reading thread): buf_count transfers (0 selects 16, at most 64) of buf_length
 * complex samples, counted in units of 4096 (below 8192 the default of 16 units, otherwise
 * an even number of units); blocks, calling cb for every full buffer, until cancelled, closed
 * from another thread or the device is lost. Returns 0 after a normal stop;
 * NORVA_SDR_ERR_ASYNC_IN_SYNC while synchronous mode is on or another read runs;
 * NORVA_SDR_ERR_NO_MEM; or a libusb code from the event handling or the last cancellation.
 * cancel_async (any thread, also the callback): stops a running read and wakes its thread at
 * once; returns 0, also when nothing runs.
 * start_sync / read_sync / stop_sync: synchronous mode as in libnorva (samples: 2 floats per
 * complex sample of the start_sync length); NORVA_SDR_ERR_SYNC_IN_ASYNC,
 * NORVA_SDR_ERR_SYNC_NOT_STARTED, or libusb's code from the bulk read (samples untouched).
 * alloc_buffers/free_buffers: the ring read_async uses; hosts do not need them.
 * convert_all (a whole buffer, flags and scan tag included), convert_buff (samples only) and
 * calibrate update the record's conversion state; they return at once for a null record. */
NORVA_SDR_API int norva_sdr_read_async(norva_sdr_dev_t* dev, norva_sdr_cb_t cb, void* ctx,
                                       uint32_t buf_count, uint32_t buf_length);
NORVA_SDR_API int norva_sdr_cancel_async(norva_sdr_dev_t* dev);
NORVA_SDR_API int norva_sdr_start_sync(norva_sdr_dev_t* dev, uint32_t buf_length);
NORVA_SDR_API int norva_sdr_read_sync(norva_sdr_dev_t* dev, float* samples, int* actual_buf_length);
NORVA_SDR_API int norva_sdr_stop_sync(norva_sdr_dev_t* dev);
NORVA_SDR_API int norva_sdr_alloc_buffers(norva_sdr_dev_t* dev);
NORVA_SDR_API int norva_sdr_free_buffers(norva_sdr_dev_t* dev);
NORVA_SDR_API void norva_sdr_convert_all(norva_sdr_dev_t* dev, void* raw, uint64_t bytes,
                                         float* out);
NORVA_SDR_API void norva_sdr_convert_buff(norva_sdr_dev_t* dev, void* raw, uint64_t bytes,
                                          float* out);
NORVA_SDR_API void norva_sdr_calibrate(norva_sdr_dev_t* dev, void* raw, uint64_t bytes);

/* ---- Firmware and user storage (host thread) --------------------------------------------
 * write_firmware / read_firmware: as in libnorva (1024-byte blocks; -8 for file problems and
 * while either streaming mode is on, -3, -4 when a block failed). read_user / write_user move
 * length bytes (0..256) of the user storage: 0; NORVA_SDR_ERR_BAD_PARAM for another length;
 * NORVA_SDR_ERR_LIBUSB when the request failed or moved a different count (data may be
 * partly filled). Allowed while a read streams. */
NORVA_SDR_API int norva_sdr_write_firmware(norva_sdr_dev_t* dev, const char* path, int verbose);
NORVA_SDR_API int norva_sdr_read_firmware(norva_sdr_dev_t* dev, const char* path, int verbose);
NORVA_SDR_API int norva_sdr_read_user(norva_sdr_dev_t* dev, uint8_t* data, int length);
NORVA_SDR_API int norva_sdr_write_user(norva_sdr_dev_t* dev, uint8_t* data, int length);

#ifdef __cplusplus
}
#endif

#endif /* NORVA_SDR_H */
