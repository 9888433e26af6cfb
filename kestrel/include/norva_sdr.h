/* libnorva_sdr: driver for the kestrel norva USB receiver, whose firmware runs the RF chips.
 *
 * Plain C interface; usable from C99 and C++. Every operation that works on a receiver takes
 * the record returned by norva_sdr_open and answers NORVA_SDR_ERR_NO_DEV for a null record and
 * NORVA_SDR_ERR_NOT_OPEN for a record without libusb context or handle. Diagnostics are
 * printed to standard output. */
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

/* Return codes; norva_sdr_error_name gives their texts. Operations that pass a libusb result
 * through return libusb's own codes. */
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
typedef void (*norva_sdr_cb_t)(float *buf, uint32_t buf_length, norva_sdr_dev_t *dev, void *ctx);

/* Library frame */
NORVA_SDR_API int norva_sdr_get_api_info(char *lib_version, char *drv_version);
NORVA_SDR_API int norva_sdr_get_device_count(void);
NORVA_SDR_API int norva_sdr_list_devices(char *serials);
NORVA_SDR_API int norva_sdr_open(norva_sdr_dev_t **out_dev, uint32_t index);
NORVA_SDR_API int norva_sdr_close(norva_sdr_dev_t *dev);
NORVA_SDR_API int norva_sdr_reset(norva_sdr_dev_t *dev);
NORVA_SDR_API int norva_sdr_check(norva_sdr_dev_t *dev);
NORVA_SDR_API int norva_sdr_get_board_info(norva_sdr_dev_t *dev, char *hw_revision,
                                           char *fw_version, char *manufacturer, char *product,
                                           char *serial);
NORVA_SDR_API const char *norva_sdr_error_name(int error);
NORVA_SDR_API int norva_sdr_ctrl_in(norva_sdr_dev_t *dev, uint8_t request, uint16_t value,
                                    uint16_t index, uint8_t *data, uint16_t length);
NORVA_SDR_API int norva_sdr_ctrl_out(norva_sdr_dev_t *dev, uint8_t request, uint16_t value,
                                     uint16_t index, uint8_t *data, uint16_t length);
NORVA_SDR_API int norva_sdr_fx3_cmd(norva_sdr_dev_t *dev, uint8_t request, uint16_t value,
                                    uint16_t index);
NORVA_SDR_API int norva_sdr_set_user_gpo(norva_sdr_dev_t *dev, uint32_t value);
NORVA_SDR_API char *to_bin(uint16_t value, char *out);
NORVA_SDR_API void print_buff(void *buf, int length);

/* Tuning, rates and gains */
NORVA_SDR_API int norva_sdr_set_frequency(norva_sdr_dev_t *dev, double hz);
NORVA_SDR_API int norva_sdr_set_samplerate(norva_sdr_dev_t *dev, double hz);
NORVA_SDR_API int norva_sdr_get_samplerates(norva_sdr_dev_t *dev, double *rates, int *count);
NORVA_SDR_API int norva_sdr_set_bandwidth(norva_sdr_dev_t *dev, double hz);
NORVA_SDR_API int norva_sdr_set_auto_bandwidth(norva_sdr_dev_t *dev, double factor);
NORVA_SDR_API int norva_sdr_set_lna_gain(norva_sdr_dev_t *dev, uint32_t value);
NORVA_SDR_API int norva_sdr_set_vga_gain(norva_sdr_dev_t *dev, uint32_t value);
NORVA_SDR_API int norva_sdr_set_direct_sampling(norva_sdr_dev_t *dev, uint32_t value);
NORVA_SDR_API int norva_sdr_set_clk_source(norva_sdr_dev_t *dev, int value);
NORVA_SDR_API extern const double norva30_sample_rates[9];
NORVA_SDR_API extern const double norva40_sample_rates[11];

/* Frequency scanning */
NORVA_SDR_API int norva_sdr_start_scan(norva_sdr_dev_t *dev, const uint64_t *frequencies,
                                       uint32_t count);
NORVA_SDR_API int norva_sdr_stop_scan(norva_sdr_dev_t *dev);
NORVA_SDR_API int norva_sdr_get_scan_index(norva_sdr_dev_t *dev);
NORVA_SDR_API int norva_sdr_is_scanning(norva_sdr_dev_t *dev);

/* Streaming and conversion */
NORVA_SDR_API int norva_sdr_read_async(norva_sdr_dev_t *dev, norva_sdr_cb_t cb, void *ctx,
                                       uint32_t buf_count, uint32_t buf_length);
NORVA_SDR_API int norva_sdr_cancel_async(norva_sdr_dev_t *dev);
NORVA_SDR_API int norva_sdr_start_sync(norva_sdr_dev_t *dev, uint32_t buf_length);
NORVA_SDR_API int norva_sdr_read_sync(norva_sdr_dev_t *dev, float *samples,
                                      int *actual_buf_length);
NORVA_SDR_API int norva_sdr_stop_sync(norva_sdr_dev_t *dev);
NORVA_SDR_API int norva_sdr_alloc_buffers(norva_sdr_dev_t *dev);
NORVA_SDR_API int norva_sdr_free_buffers(norva_sdr_dev_t *dev);
NORVA_SDR_API void norva_sdr_convert_all(norva_sdr_dev_t *dev, void *raw, uint64_t bytes,
                                         float *out);
NORVA_SDR_API void norva_sdr_convert_buff(norva_sdr_dev_t *dev, void *raw, uint64_t bytes,
                                          float *out);
NORVA_SDR_API void norva_sdr_calibrate(norva_sdr_dev_t *dev, void *raw, uint64_t bytes);

/* Firmware and user storage */
NORVA_SDR_API int norva_sdr_write_firmware(norva_sdr_dev_t *dev, const char *path, int verbose);
NORVA_SDR_API int norva_sdr_read_firmware(norva_sdr_dev_t *dev, const char *path, int verbose);
NORVA_SDR_API int norva_sdr_read_user(norva_sdr_dev_t *dev, uint8_t *data, int length);
NORVA_SDR_API int norva_sdr_write_user(norva_sdr_dev_t *dev, uint8_t *data, int length);

#ifdef __cplusplus
}
#endif

#endif /* NORVA_SDR_H */
