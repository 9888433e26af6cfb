/* libnorva: driver for the classic norva USB receiver (FX3 controller, Si5351C clock
 * generator, RFFC507x synthesizer/mixer, MAX2830 transceiver).
 *
 * Plain C interface; usable from C99 and C++. Every operation that works on a receiver takes
 * the record returned by norva_rx_open and answers NORVA_ERR_NO_DEV for a null record and
 * NORVA_ERR_NOT_OPEN for a record without libusb context or handle. Diagnostics are printed
 * to standard output. */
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

/* Return codes. Operations that pass a libusb result through return libusb's own codes. */
#define NORVA_OK 0
#define NORVA_ERR_NO_DEV (-1)
#define NORVA_ERR_NOT_OPEN (-2)
#define NORVA_ERR_NO_MEM (-3)
#define NORVA_ERR_TRANSFER (-4)
#define NORVA_ERR_ASYNC_IN_SYNC (-5)
#define NORVA_ERR_SYNC_IN_ASYNC (-6)
#define NORVA_ERR_SYNC_NOT_STARTED (-7)
#define NORVA_ERR_UNSUPPORTED (-8)
#define NORVA_ERR_LIBUSB (-9)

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
typedef void (*norva_rx_cb_t)(float *buf, uint32_t buf_length, void *ctx);

/* Record and codes */
NORVA_API int norva_check(norva_dev_t *dev);
NORVA_API const char *norva_rx_error_name(int error);

/* Library frame */
NORVA_API int norva_rx_get_api_info(char *lib_version, char *drv_version);
NORVA_API int norva_rx_get_device_count(void);
NORVA_API int norva_rx_list_devices(char *serials);
NORVA_API int norva_rx_open(norva_dev_t **out_dev, uint32_t index);
NORVA_API int norva_rx_close(norva_dev_t *dev);
NORVA_API int norva_rx_reset(norva_dev_t *dev);
NORVA_API int norva_rx_get_board_info(norva_dev_t *dev, char *hw_revision, char *fw_version,
                                      char *manufacturer, char *product, char *serial);
NORVA_API char *to_bin(uint16_t value, char *out);
NORVA_API void print_buff(void *buf, int length);

/* USB control transport */
NORVA_API void norva_i2c_write(norva_dev_t *dev, uint8_t address, uint8_t *data, int length);
NORVA_API void norva_i2c_read(norva_dev_t *dev, uint8_t address, uint8_t *data, int length);
NORVA_API int norva_fx3_command(norva_dev_t *dev, uint8_t code, uint16_t value, uint16_t index);
NORVA_API int norva_rx_set_user_gpo(norva_dev_t *dev, uint16_t value);
NORVA_API int norva_rx_set_dev_gpo(norva_dev_t *dev, uint16_t value);

/* Si5351C clock generator */
NORVA_API void norva_si5351c_write_reg(norva_dev_t *dev, uint8_t reg, uint8_t value);
NORVA_API uint8_t norva_si5351c_read_reg(norva_dev_t *dev, uint8_t reg);
NORVA_API void norva_si5351c_write(norva_dev_t *dev, uint8_t *data, int length);
NORVA_API void norva_si5351c_read(norva_dev_t *dev, uint8_t *data, int length);
NORVA_API void norva_si5351c_config_pll(norva_dev_t *dev, uint8_t pll, uint32_t p1, uint32_t p2,
                                        uint32_t p3);
NORVA_API void norva_si5351c_config_msynth(norva_dev_t *dev, uint8_t ms, uint32_t p1, uint32_t p2,
                                           uint32_t p3, uint8_t r_div);
NORVA_API uint8_t si5351c_compose_clk_ctrl(uint8_t pwr_down, uint8_t int_mode, uint8_t ms_src,
                                           uint8_t invert, uint8_t clk_src, uint8_t drive);
NORVA_API int norva_si5351c_init(norva_dev_t *dev);
NORVA_API int norva_rffc507x_clock(norva_dev_t *dev, int on);
NORVA_API int norva_max2830_clock(norva_dev_t *dev, int on);

/* MAX2830 transceiver */
NORVA_API void norva_max2830_write_reg(norva_dev_t *dev, uint8_t reg, uint16_t value);
NORVA_API int norva_max2830_init(norva_dev_t *dev);
NORVA_API int norva_max2830_set_frequency(norva_dev_t *dev, double hz, double *actual_hz);
extern NORVA_API const double norva_max2830_bws[4];
extern NORVA_API const double norva_max2830_adj[5];

/* RFFC507x synthesizer and mixer */
NORVA_API int norva_rffc507x_write_reg(norva_dev_t *dev, uint8_t reg, uint16_t value);
NORVA_API int norva_rffc507x_read_reg(norva_dev_t *dev, uint8_t reg, uint16_t *value);
NORVA_API void norva_rffc507x_register_modify(uint16_t *reg, uint8_t high, uint8_t low,
                                              uint16_t value);
NORVA_API int norva_rffc507x_commit(norva_dev_t *dev, int force);
NORVA_API int norva_rffc507x_init(norva_dev_t *dev);
NORVA_API int norva_rffc507x_set_lo_frequency_hz(norva_dev_t *dev, uint64_t lo_hz,
                                                 uint64_t *actual_hz);

/* Tuning and band plan */
NORVA_API int norva_rx_set_frequency(norva_dev_t *dev, double hz, double *actual_hz);
NORVA_API int norva_rx_set_direct_sampling(norva_dev_t *dev, int on);
extern NORVA_API const int32_t norva_rx_bands[11][9];

/* Sample rates, bandwidth and gains */
NORVA_API int norva_rx_set_samplerate(norva_dev_t *dev, double hz, double *actual_hz);
NORVA_API int norva_rx_get_samplerates(norva_dev_t *dev, double *rates, unsigned int *count);
NORVA_API int norva_rx_set_lpf(norva_dev_t *dev, double hz);
NORVA_API int norva_rx_set_bandwidth(norva_dev_t *dev, double hz, double *actual_hz);
NORVA_API int norva_rx_set_lna_gain(norva_dev_t *dev, unsigned int value);
NORVA_API int norva_rx_set_vga_gain(norva_dev_t *dev, unsigned int value);
NORVA_API int norva_rx_set_clk_source(norva_dev_t *dev, int source);
extern NORVA_API const double norva_sample_rates[10];
extern NORVA_API const int32_t norva_p1s[10];

/* Sample streaming */
NORVA_API int norva_rx_read_async(norva_dev_t *dev, norva_rx_cb_t cb, void *ctx,
                                  uint32_t buf_count, uint32_t buf_length);
NORVA_API int norva_rx_cancel_async(norva_dev_t *dev);
NORVA_API int norva_rx_start_sync(norva_dev_t *dev, uint32_t buf_length);
NORVA_API int norva_rx_read_sync(norva_dev_t *dev, float *samples, int *actual_buf_length);
NORVA_API int norva_rx_stop_sync(norva_dev_t *dev);
NORVA_API int norva_alloc_buffers(norva_dev_t *dev);
NORVA_API int norva_free_buffers(norva_dev_t *dev);

/* Sample conversion and calibration */
NORVA_API void norva_rx_convert_samples(norva_dev_t *dev, void *raw, uint64_t bytes, float *out);
NORVA_API void norva_rx_calibrate(norva_dev_t *dev, void *raw, uint64_t bytes);

/* Firmware */
NORVA_API int norva_rx_write_firmware(norva_dev_t *dev, const char *path, int verbose);
NORVA_API int norva_rx_read_firmware(norva_dev_t *dev, const char *path, int verbose);

#ifdef __cplusplus
}
#endif

#endif /* NORVA_H */
