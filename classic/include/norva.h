/* libnorva: driver for the classic norva USB receiver (FX3 controller, Si5351C clock
 * generator, RFFC507x synthesizer/mixer, MAX2830 transceiver). Plain C interface, usable from
 * C99 and C++; link with -lnorva (pkg-config norva).
 *
 * THE RECORD. norva_rx_open creates a device record (norva_dev_t, opaque) and norva_rx_close or
 * norva_rx_reset frees it; after either returns 0 the pointer is dangling. Every function that
 * takes a record answers NORVA_ERR_NO_DEV (-1) for a null record and NORVA_ERR_NOT_OPEN (-2) for
 * a record without libusb context or device handle, and does nothing else (exceptions are noted
 * at the function). The library keeps no global state and starts no threads.
 *
 * RETURN CODES. 0 is success; failures are negative: the NORVA_ERR_* codes below, or a libusb
 * code passed through where a function says so (libusb's codes share the numbers, so -5 from
 * norva_rx_read_async may be LIBUSB_ERROR_NOT_FOUND). norva_rx_error_name gives the text.
 * Functions returning void report failures by printing a message.
 *
 * MESSAGES. Diagnostics are printed on standard output ("norva_i2c_write() err %d", the
 * cancellation trace "NORVA_CANCELING" and others). A failing chip register write prints its
 * message and the sequence goes on; control requests are never retried (300 ms time-out each).
 *
 * THREADS. A record is configured from one host thread at a time. While one thread blocks in
 * norva_rx_read_async (the reading thread):
 *   - another thread may call every setter (frequency, direct sampling, sample rate, low-pass
 *     filter, bandwidth, gains, clock source), the get functions, norva_rx_cancel_async, and
 *     norva_rx_close / norva_rx_reset (which stop the read and wait for it to end);
 *   - the setters must not run on two threads at once, and nothing may use the record while
 *     or after it is closed (cancel and close must not overlap either);
 *   - the synchronous functions, the firmware functions and a second read are refused with
 *     their codes (NORVA_ERR_SYNC_IN_ASYNC, NORVA_ERR_UNSUPPORTED, NORVA_ERR_ASYNC_IN_SYNC).
 * While norva_rx_read_sync blocks, no other thread may close the record.
 *
 * THE SAMPLE CALLBACK (norva_rx_cb_t) runs inside libusb's event handling, normally on the
 * reading thread (libusb may run it on a thread that is waiting for a setter's request at that
 * moment; never two calls at once), once per full buffer: buf holds buf_length complex samples as
 * interleaved floats (I first, DC removed, scaled by 2^-15, Q gain-corrected), owned by the library
 * and valid only until the callback returns. The callback must return promptly, must not throw (it
 * is called from C), and may call only norva_rx_cancel_async and functions that send nothing to the
 * receiver (norva_check, norva_rx_error_name, norva_rx_convert_samples on other buffers).
 * It must not call norva_rx_close / norva_rx_reset (it would wait for itself), a setter or any
 * other function that sends a request (the request would wait for the event handling it is
 * called from), nor start another read.
 *
 * EXAMPLE (compiled as part of the library's tests):
 *
 *   static void on_samples(float *iq, uint32_t n, void *ctx) {
 *       unsigned long *total = (unsigned long *)ctx;
 *       *total += n;                                // iq[2*i] is I, iq[2*i+1] is Q
 *       if (*total >= 10u * 262144u) { }            // norva_rx_cancel_async from here is fine
 *   }
 *
 *   norva_dev_t *dev = NULL;
 *   unsigned long total = 0;
 *   double tuned = 0.0, rate = 0.0;
 *   int rc = norva_rx_open(&dev, 0);                // receiver 0, up at 100 MHz, 25 MS/s
 *   if (rc != NORVA_OK) { printf("open: %s\n", norva_rx_error_name(rc)); return rc; }
 *   norva_rx_set_frequency(dev, 433.92e6, &tuned);
 *   norva_rx_set_samplerate(dev, 10e6, &rate);
 *   norva_rx_set_lna_gain(dev, 2);
 *   norva_rx_set_vga_gain(dev, 12);
 *   rc = norva_rx_read_async(dev, on_samples, &total, 0, 0);   // blocks until cancelled;
 *                                                               // another thread calls
 *                                                               // norva_rx_cancel_async(dev)
 *   norva_rx_close(dev);
 */
#ifndef NORVA_H
#define NORVA_H

#include <stdint.h>

#if defined(NORVA_BUILD_LIBRARY) && (defined(__GNUC__) || defined(__clang__))
#define NORVA_API __attribute__((visibility("default")))
#else
#define NORVA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Return codes; texts from norva_rx_error_name in quotes. */
#define NORVA_OK 0                      /* "Ok" */
#define NORVA_ERR_NO_DEV (-1)           /* null record; also: no such receiver at open */
#define NORVA_ERR_NOT_OPEN (-2)         /* record without libusb context or handle */
#define NORVA_ERR_NO_MEM (-3)           /* "Memory allocation error" */
#define NORVA_ERR_TRANSFER (-4)         /* a control transfer moved fewer bytes than asked */
#define NORVA_ERR_ASYNC_IN_SYNC (-5)    /* read_async refused: sync mode on or a read running */
#define NORVA_ERR_SYNC_IN_ASYNC (-6)    /* start_sync refused: an asynchronous read is running */
#define NORVA_ERR_SYNC_NOT_STARTED (-7) /* read_sync without start_sync */
#define NORVA_ERR_UNSUPPORTED (-8) /* value outside the receiver's range, mode conflict, file */
#define NORVA_ERR_LIBUSB (-9)      /* has a text; never returned by the library itself */

/* Vendor control requests understood by the receiver's firmware. */
#define NORVA_REQ_RESET 0xE0
#define NORVA_REQ_STREAM 0xE1
#define NORVA_REQ_USER_GPO 0xE3
#define NORVA_REQ_DEV_GPO 0xE4
#define NORVA_REQ_MAX2830 0xE5
#define NORVA_REQ_RFFC507X 0xE6
#define NORVA_REQ_I2C 0xE7
#define NORVA_REQ_INFO 0xE8
#define NORVA_REQ_FW_READ 0xEC
#define NORVA_REQ_FW_WRITE 0xED

/* USB identity of the classic receiver. */
#define NORVA_USB_VID 0x16D0
#define NORVA_USB_PID 0x132E
#define NORVA_USB_BCD_CLASSIC 0x0000

typedef struct norva_dev norva_dev_t; /* opaque */

/* Sample callback: buf_length complex samples in buf (2 floats each), ctx as given to
 * norva_rx_read_async. See THE SAMPLE CALLBACK above for what it may do. */
typedef void (*norva_rx_cb_t)(float* buf, uint32_t buf_length, void* ctx);

/* ---- Record and codes. Any thread. ---------------------------------------------------- */

/* -1 for a null record, -2 for one that is not open, else 0. */
NORVA_API int norva_check(norva_dev_t* dev);
/* Constant text of a code from -9 to 0, "Unknown error" for any other value; never null. */
NORVA_API const char* norva_rx_error_name(int error);

/* ---- Library frame --------------------------------------------------------------------- */

/* Copies "2.4.1 " and the build's date and time ("Nov 10 2026 23:14:29") into lib_version
 * (at least 27 bytes) and "libusb" into drv_version (at least 7 bytes); a null buffer is
 * skipped. Returns 0. Needs no record; any thread. */
NORVA_API int norva_rx_get_api_info(char* lib_version, char* drv_version);
/* Number of attached classic receivers; 0 also when libusb cannot be initialised. */
NORVA_API int norva_rx_get_device_count(void);
/* Number of attached classic receivers. A non-null serials is first emptied, then receives
 * per receiver its serial number (up to 255 characters, "XXXXXXXXXXXX" when the receiver
 * cannot be opened) and one blank: provide 256 bytes per receiver plus one. */
NORVA_API int norva_rx_list_devices(char* serials);
/* Opens receiver `index` (0, 1, ... in libusb's order) and brings the RF chain up tuned to
 * 100 MHz at 25 MS/s. Returns 0 and stores the record in *out_dev; NORVA_ERR_NO_MEM; a
 * negative libusb code from libusb_init; or NORVA_ERR_NO_DEV for every other failure (no such
 * receiver, cannot be opened - "usb_open error %d" is printed, with a hint to install
 * norva-sdr.rules for -3 - or interface 0 cannot be claimed). On failure *out_dev is left
 * untouched and nothing of the record survives. A null out_dev gives NORVA_ERR_NO_DEV. */
NORVA_API int norva_rx_open(norva_dev_t** out_dev, uint32_t index);
/* Stops a read running on another thread (waking it at once) and waits for it to end, ends
 * synchronous mode, powers the RF chain down, closes the device and frees the record.
 * Returns 0; -1 or -2 and then nothing is freed. Must not be called from the callback. */
NORVA_API int norva_rx_close(norva_dev_t* dev);
/* As norva_rx_close, and the receiver is told to reset just before the device is closed. */
NORVA_API int norva_rx_reset(norva_dev_t* dev);
/* Copies the board's texts into each non-null buffer: hw_revision, manufacturer, product and
 * serial need 64 bytes each, fw_version 129 (firmware version, a blank, firmware build).
 * Returns 0, -1 or -2 (buffers untouched). */
NORVA_API int norva_rx_get_board_info(norva_dev_t* dev, char* hw_revision, char* fw_version,
                                      char* manufacturer, char* product, char* serial);
/* Debugging aids, no record needed. to_bin writes the 16 bits of value as '0'/'1' (most
 * significant first) and a NUL into out (17 bytes) and returns a pointer to the NUL.
 * print_buff prints each whole group of 4 bytes of buf as a line of two 16-bit words, each as
 * its bit string and its unsigned value. libnorva_sdr exports the same two names (its
 * print_buff prints the values signed); every export of this library sits in the symbol version
 * LIBNORVA_2, so a host's reference binds to the library it was linked against, and each
 * library's own calls stay inside it, whichever is loaded first. */
NORVA_API char* to_bin(uint16_t value, char* out);
NORVA_API void print_buff(void* buf, int length);

/* ---- USB control transport (vendor requests; host thread) --------------------------------
 * The I2C functions print "norva_i2c_write() err %d" / "norva_i2c_read() err %d" with -1, -2
 * or -4 (a transfer that moved a different number of bytes; longer than 65535 bytes: nothing
 * is sent) and return nothing; a failed read leaves data as libusb left it. The others return
 * libusb_control_transfer's result: 0 on success, a negative libusb code on failure. */
NORVA_API void norva_i2c_write(norva_dev_t* dev, uint8_t address, uint8_t* data, int length);
NORVA_API void norva_i2c_read(norva_dev_t* dev, uint8_t address, uint8_t* data, int length);
NORVA_API int norva_fx3_command(norva_dev_t* dev, uint8_t code, uint16_t value, uint16_t index);
NORVA_API int norva_rx_set_user_gpo(norva_dev_t* dev, uint16_t value);
NORVA_API int norva_rx_set_dev_gpo(norva_dev_t* dev, uint16_t value);

/* ---- Si5351C clock generator (I2C address 0x60; host thread) --------------------------------
 * Register writes report failures like norva_i2c_write. read_reg returns 0 when the read
 * failed. config_pll/config_msynth write one 9-byte parameter block. init returns 0, or -1
 * for a null record after its writes were attempted (each printing its failure). The two
 * clock switches return 0. si5351c_compose_clk_ctrl needs no record. */
NORVA_API void norva_si5351c_write_reg(norva_dev_t* dev, uint8_t reg, uint8_t value);
NORVA_API uint8_t norva_si5351c_read_reg(norva_dev_t* dev, uint8_t reg);
NORVA_API void norva_si5351c_write(norva_dev_t* dev, uint8_t* data, int length);
NORVA_API void norva_si5351c_read(norva_dev_t* dev, uint8_t* data, int length);
NORVA_API void norva_si5351c_config_pll(norva_dev_t* dev, uint8_t pll, uint32_t p1, uint32_t p2,
                                        uint32_t p3);
NORVA_API void norva_si5351c_config_msynth(norva_dev_t* dev, uint8_t ms, uint32_t p1, uint32_t p2,
                                           uint32_t p3, uint8_t r_div);
NORVA_API uint8_t si5351c_compose_clk_ctrl(uint8_t pwr_down, uint8_t int_mode, uint8_t ms_src,
                                           uint8_t invert, uint8_t clk_src, uint8_t drive);
NORVA_API int norva_si5351c_init(norva_dev_t* dev);
NORVA_API int norva_rffc507x_clock(norva_dev_t* dev, int on);
NORVA_API int norva_max2830_clock(norva_dev_t* dev, int on);

/* ---- MAX2830 transceiver (host thread) ----------------------------------------------------
 * write_reg prints "norva_max2830_write_reg() err %d" on failure. init returns 0 (its writes
 * report their own failures). set_frequency returns 0 and stores the frequency actually set
 * in *actual_hz (may be null), or -1 for a null record (nothing sent). Tables: the coarse
 * filter bandwidths in Hz and their fine adjustment factors. */
NORVA_API void norva_max2830_write_reg(norva_dev_t* dev, uint8_t reg, uint16_t value);
NORVA_API int norva_max2830_init(norva_dev_t* dev);
NORVA_API int norva_max2830_set_frequency(norva_dev_t* dev, double hz, double* actual_hz);
extern NORVA_API const double norva_max2830_bws[4];
extern NORVA_API const double norva_max2830_adj[5];

/* ---- RFFC507x synthesizer and mixer (host thread) ------------------------------------------
 * write_reg returns 0, -1, -2 or -4. read_reg returns 0, -1, -2 or -4 and stores the value
 * (0 when the read failed) through a non-null pointer. register_modify changes bits
 * high..low of *reg in memory only. commit sends the shadow registers that changed (all with
 * force) and init runs the start-up sequence: both return 0, or NORVA_ERR_NO_DEV (-1) for a
 * null record AND for a record that is not open (not -2). set_lo_frequency_hz returns 0 and
 * the frequency set through actual_hz (may be null), -1 for a null record, -8 for 0 Hz or
 * before the chip's reference is known. */
NORVA_API int norva_rffc507x_write_reg(norva_dev_t* dev, uint8_t reg, uint16_t value);
NORVA_API int norva_rffc507x_read_reg(norva_dev_t* dev, uint8_t reg, uint16_t* value);
NORVA_API void norva_rffc507x_register_modify(uint16_t* reg, uint8_t high, uint8_t low,
                                              uint16_t value);
NORVA_API int norva_rffc507x_commit(norva_dev_t* dev, int force);
NORVA_API int norva_rffc507x_init(norva_dev_t* dev);
NORVA_API int norva_rffc507x_set_lo_frequency_hz(norva_dev_t* dev, uint64_t lo_hz,
                                                 uint64_t* actual_hz);

/* ---- Tuning and band plan (host thread; allowed while a read streams) -------------------------
 * set_frequency: 0 and the frequency actually set in *actual_hz (may be null); 0 at once,
 * sending nothing and leaving *actual_hz untouched, when hz equals the frequency last set;
 * NORVA_ERR_UNSUPPORTED outside the band plan (50 to 6900 MHz), nothing changed.
 * set_direct_sampling: 0 (nothing sent when unchanged). The band table: 11 rows of band,
 * min MHz, max MHz, RF path, IF path, IF MHz, mixer enable, mix mode, I/Q order. */
NORVA_API int norva_rx_set_frequency(norva_dev_t* dev, double hz, double* actual_hz);
NORVA_API int norva_rx_set_direct_sampling(norva_dev_t* dev, int on);
extern NORVA_API const int32_t norva_rx_bands[11][9];

/* ---- Sample rates, bandwidth and gains (host thread; allowed while a read streams) -----------
 * set_samplerate picks the nearest of norva_sample_rates, sets the filters to 0.8 x that rate
 * and returns 0 with the rate in *actual_hz (may be null). get_samplerates stores 10 in
 * *count and, when rates is non-null, the 10 rates (provide 10 doubles); returns 0 (nothing
 * stored for a null count). set_lpf: board low-pass filter for hz, 0 (ignored under direct
 * sampling). set_bandwidth: nearest MAX2830 filter, 0 and the bandwidth in *actual_hz.
 * set_lna_gain (0..3) and set_vga_gain (0..31) clamp larger values and return 0.
 * set_clk_source: 0 sets board bit 9, any other value clears it (the reference clock
 * source); sent every time; returns the request's libusb result. */
NORVA_API int norva_rx_set_samplerate(norva_dev_t* dev, double hz, double* actual_hz);
NORVA_API int norva_rx_get_samplerates(norva_dev_t* dev, double* rates, unsigned int* count);
NORVA_API int norva_rx_set_lpf(norva_dev_t* dev, double hz);
NORVA_API int norva_rx_set_bandwidth(norva_dev_t* dev, double hz, double* actual_hz);
NORVA_API int norva_rx_set_lna_gain(norva_dev_t* dev, unsigned int value);
NORVA_API int norva_rx_set_vga_gain(norva_dev_t* dev, unsigned int value);
NORVA_API int norva_rx_set_clk_source(norva_dev_t* dev, int source);
extern NORVA_API const double norva_sample_rates[10];
extern NORVA_API const int32_t norva_p1s[10];

/* ---- Sample streaming --------------------------------------------------------------------
 * read_async (reading thread): buf_count transfers (0 selects 16, at most 64) of buf_length
 * complex samples (0 selects 262144, otherwise cut down to a multiple of 128); blocks, calling
 * cb for every full buffer, until the read is cancelled (norva_rx_cancel_async, from the
 * callback or any thread), the device is closed from another thread, or the device is lost.
 * Returns 0 after a normal stop; NORVA_ERR_ASYNC_IN_SYNC while synchronous mode is on or
 * another read runs; NORVA_ERR_NO_MEM (nothing left allocated); a submit error when no
 * transfer could be started; or a libusb code from the event handling or from the last
 * cancellation (e.g. LIBUSB_ERROR_NOT_FOUND). cb may be null.
 * cancel_async (any thread, also the callback): stops a running read and wakes its thread at
 * once; returns 0, also when nothing runs. The read returns within milliseconds.
 * start_sync (host thread): one raw buffer of buf_length samples (rules as above); 0, also when
 * already on; NORVA_ERR_SYNC_IN_ASYNC while a read runs; NORVA_ERR_NO_MEM.
 * read_sync: one blocking bulk read converted into samples (2 floats per complex sample of
 * the start_sync length); the count of complex samples in *actual_buf_length (may be null);
 * 0, NORVA_ERR_SYNC_NOT_STARTED, or libusb's code (samples untouched).
 * stop_sync: 0, also when synchronous mode is off.
 * alloc_buffers/free_buffers: the ring norva_rx_read_async uses; hosts do not need them. */
NORVA_API int norva_rx_read_async(norva_dev_t* dev, norva_rx_cb_t cb, void* ctx, uint32_t buf_count,
                                  uint32_t buf_length);
NORVA_API int norva_rx_cancel_async(norva_dev_t* dev);
NORVA_API int norva_rx_start_sync(norva_dev_t* dev, uint32_t buf_length);
NORVA_API int norva_rx_read_sync(norva_dev_t* dev, float* samples, int* actual_buf_length);
NORVA_API int norva_rx_stop_sync(norva_dev_t* dev);
NORVA_API int norva_alloc_buffers(norva_dev_t* dev);
NORVA_API int norva_free_buffers(norva_dev_t* dev);

/* ---- Sample conversion and calibration (the reading thread, or any one thread) -------------
 * convert_samples turns bytes/16 whole blocks of raw 14-bit words into bytes/2 floats in out
 * and updates the record's DC estimates and calibration; calibrate updates only the latter.
 * Both return at once for a null record and need no open one. */
NORVA_API void norva_rx_convert_samples(norva_dev_t* dev, void* raw, uint64_t bytes, float* out);
NORVA_API void norva_rx_calibrate(norva_dev_t* dev, void* raw, uint64_t bytes);

/* ---- Firmware (host thread; refused with NORVA_ERR_UNSUPPORTED while either streaming mode
 * is on) ---------------------------------------------------------------------------------------
 * write_firmware sends the image file at path (1 to 262112 bytes) in 1024-byte blocks;
 * read_firmware writes the receiver's 130 blocks into the file. Both: 0; -8 when the file
 * cannot be opened, read or has a bad size (nothing sent); -3; -4 when a block failed (the
 * others are still transferred). verbose non-zero prints progress dots and "done.". */
NORVA_API int norva_rx_write_firmware(norva_dev_t* dev, const char* path, int verbose);
NORVA_API int norva_rx_read_firmware(norva_dev_t* dev, const char* path, int verbose);

#ifdef __cplusplus
}
#endif

#endif /* NORVA_H */
