/* A host written in C99 that links libnorva_sdr.so and uses only its public header: the
 * header compiles as C99, and the exported interface behaves without any receiver attached. */
#include <stdio.h>
#include <string.h>

#include "norva_sdr.h"

/* Number of failed expectations; main turns any nonzero count into exit status 1. */
static int failures = 0;

/* The example of norva_sdr.h, as a host writes it. */
static void on_samples(float* iq, uint32_t n, norva_sdr_dev_t* dev, void* ctx) {
  /* ctx carries the host's running sample total. Each buffer adds its sample count, while the scan
     index is read and discarded. */
  unsigned long* total = (unsigned long*)ctx;
  int position = norva_sdr_get_scan_index(dev);
  *total += n;
  (void)iq;
  (void)position;
}

static int header_example(void) {
  norva_sdr_dev_t* dev = NULL;
  unsigned long total = 0;
  /* With no receiver attached, open fails, and its code is returned before any setting or read;
     main expects NORVA_SDR_ERR_NO_DEV. */
  int rc = norva_sdr_open(&dev, 0);
  if (rc != NORVA_SDR_OK) {
    printf("open: %s\n", norva_sdr_error_name(rc));
    return rc;
  }
  norva_sdr_set_frequency(dev, 433.92e6);
  norva_sdr_set_samplerate(dev, 10e6);
  norva_sdr_set_lna_gain(dev, 2);
  rc = norva_sdr_read_async(dev, on_samples, &total, 0, 0);
  norva_sdr_close(dev);
  return rc;
}

static void expect(int ok, const char* what) {
  if (!ok) {
    printf("FAILED: %s\n", what);
    ++failures;
  }
}

int main(void) {
  char lib[64];
  char drv[64];
  char bits[17];
  char serials[64] = "";
  norva_sdr_dev_t* dev = NULL;
  norva_sdr_cb_t cb = NULL;
  double rates[11];
  int count = 0;
  uint64_t list[2] = {100000000u, 200000000u};

  expect(norva_sdr_get_api_info(lib, drv) == NORVA_SDR_OK, "api info");
  /* The library text is the 16-character prefix followed by a 20-character build stamp, 36
     characters in all. */
  expect(strncmp(lib, "3.3.0 (kestrel) ", 16) == 0 && strlen(lib) == 36, "library version text");
  expect(strcmp(drv, "libusb") == 0, "driver text");
  expect(strcmp(norva_sdr_error_name(NORVA_SDR_ERR_BAD_PARAM), "Bad parameter") == 0, "error name");
  expect(norva_sdr_check(NULL) == NORVA_SDR_ERR_NO_DEV, "check of null");
  expect(norva_sdr_close(NULL) == NORVA_SDR_ERR_NO_DEV, "close of null");
  expect(norva_sdr_read_async(NULL, cb, NULL, 0, 0) == NORVA_SDR_ERR_NO_DEV, "read of null");
  /* dev is still NULL here, so these calls stop at the record check before any rate or scan-list
     validation. */
  expect(norva_sdr_get_samplerates(dev, rates, &count) == NORVA_SDR_ERR_NO_DEV, "rates of null");
  expect(norva_sdr_start_scan(dev, list, 2) == NORVA_SDR_ERR_NO_DEV, "scan of null");
  /* to_bin writes 16 binary digits plus a terminator and returns a pointer to that terminator,
     hence bits + 16 and a 17-byte buffer. */
  expect(to_bin(5, bits) == bits + 16 && strcmp(bits, "0000000000000101") == 0, "to_bin");
  expect(norva30_sample_rates[3] == 25e6 && norva40_sample_rates[1] == 58e6, "rate tables");
  /* No receiver is attached to this machine. */
  expect(norva_sdr_get_device_count() == 0, "device count");
  /* With nothing attached, listing leaves the empty buffer empty, and the failed open must leave
     dev NULL. */
  expect(norva_sdr_list_devices(serials) == 0 && serials[0] == '\0', "listing");
  expect(norva_sdr_open(&dev, 0) != NORVA_SDR_OK && dev == NULL, "open without receiver");
  expect(header_example() == NORVA_SDR_ERR_NO_DEV, "header example without receiver");
  return failures == 0 ? 0 : 1;
}
