/* A host written in C99 that links libnorva.so and uses only its public header: the header
 * compiles as C99, and the exported interface behaves without any receiver attached. */
#include <stdio.h>
#include <string.h>

#include "norva.h"

static int failures = 0;

/* The example of norva.h, as a host writes it. */
static void on_samples(float* iq, uint32_t n, void* ctx) {
  /* ctx is the address of header_example's total, so each callback adds that buffer's sample count
     n to it. */
  unsigned long* total = (unsigned long*)ctx;
  (void)iq;
  *total += n;
}

/* Opens receiver 0, then tunes, sets the rate and gains, runs an async read and closes. If the
   open fails it prints the error text and returns that code; otherwise it returns the read's code
   and discards close's result. */
static int header_example(void) {
  norva_dev_t* dev = NULL;
  unsigned long total = 0;
  double tuned = 0.0, rate = 0.0;
  int rc = norva_rx_open(&dev, 0);
  if (rc != NORVA_OK) {
    printf("open: %s\n", norva_rx_error_name(rc));
    return rc;
  }
  norva_rx_set_frequency(dev, 433.92e6, &tuned);
  norva_rx_set_samplerate(dev, 10e6, &rate);
  norva_rx_set_lna_gain(dev, 2);
  norva_rx_set_vga_gain(dev, 12);
  rc = norva_rx_read_async(dev, on_samples, &total, 0, 0);
  norva_rx_close(dev);
  return rc;
}

/* Reports a failed check by name and counts it without stopping, so one run lists every failing
   check. */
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
  norva_dev_t* dev = NULL;
  norva_rx_cb_t cb = NULL;
  double rates[10];
  unsigned int count = 0;

  expect(norva_rx_get_api_info(lib, drv) == NORVA_OK, "api info");
  /* The version text must begin with "2.4.1 " and be exactly 26 characters long. */
  expect(strncmp(lib, "2.4.1 ", 6) == 0 && strlen(lib) == 26, "library version text");
  expect(strcmp(drv, "libusb") == 0, "driver text");
  expect(strcmp(norva_rx_error_name(NORVA_ERR_NOT_OPEN),
                "Device is not open, please use norva_rx_open() first") == 0,
         "error name");
  expect(norva_check(NULL) == NORVA_ERR_NO_DEV, "check of null");
  expect(norva_rx_close(NULL) == NORVA_ERR_NO_DEV, "close of null");
  expect(norva_rx_read_async(NULL, cb, NULL, 0, 0) == NORVA_ERR_NO_DEV, "read_async of null");
  /* dev is still NULL here, so the null-record code comes back before rates or count are used. */
  expect(norva_rx_get_samplerates(dev, rates, &count) == NORVA_ERR_NO_DEV, "rates of null");
  /* to_bin writes 5 as 16 binary digits with leading zeros and returns a pointer to the
     terminator, bits + 16; bits has 17 bytes to hold that. */
  expect(to_bin(5, bits) == bits + 16 && strcmp(bits, "0000000000000101") == 0, "to_bin");
  expect(norva_rx_bands[10][2] == 6900, "band table");
  expect(norva_sample_rates[0] == 80000000.0 && norva_p1s[9] == 100, "rate tables");
  expect(norva_max2830_bws[2] == 30000000.0 && norva_max2830_adj[1] == 0.95, "filter tables");
  expect(si5351c_compose_clk_ctrl(0, 1, 0, 0, 3, 1) == 0x4D, "clock control");
  /* No receiver is attached to this machine. */
  expect(norva_rx_get_device_count() == 0, "device count");
  /* A failed open must also leave the handle NULL. */
  expect(norva_rx_open(&dev, 0) != NORVA_OK && dev == NULL, "open without receiver");
  expect(header_example() == NORVA_ERR_NO_DEV, "header example without receiver");
  /* The process exit status is 0 only when no expect failed. */
  return failures == 0 ? 0 : 1;
}
