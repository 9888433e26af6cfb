// A host's view: links libnorva.so (not the objects) and uses only norva.h, against the
// emulated receiver.
#include <gtest/gtest.h>

#include <cstring>

#include "norva.h"
#include "stdout_capture.h"
#include "usbemu/usbemu.h"

// Uses only the public C interface exported by the shared library, so the serial list, the
// open/close prints and the board word are what any host program would see.
TEST(SharedLibrary, OpenTuneSetRateAndClose) {
  usbemu::Testbed bed;
  auto& rx = bed.add_device(usbemu::classic_receiver("HOST01"));
  char serials[256];
  // The return value is the number of receivers found. The serials are written into the caller's
  // buffer, each followed by a space, so one device gives "HOST01 ".
  ASSERT_EQ(norva_rx_list_devices(serials), 1);
  EXPECT_STREQ(serials, "HOST01 ");

  norva_dev_t* dev = nullptr;
  std::string printed = norva_test::capture_stdout([&] { ASSERT_EQ(norva_rx_open(&dev, 0), 0); });
  EXPECT_EQ(printed, "");
  double actual = 0;
  ASSERT_EQ(norva_rx_set_frequency(dev, 5.8e9, &actual), 0);
  // The frequency reported back is the one the synthesizers can actually reach, not the 5.8 GHz
  // that was asked for.
  EXPECT_NEAR(actual, 5799999999.536753, 1e-6);
  ASSERT_EQ(norva_rx_set_samplerate(dev, 10e6, &actual), 0);
  EXPECT_EQ(actual, 10e6);
  char fw[129];
  ASSERT_EQ(norva_rx_get_board_info(dev, nullptr, fw, nullptr, nullptr, nullptr), 0);
  EXPECT_STREQ(fw, "2.4.0 Nov 10 2026");
  EXPECT_EQ(rx.classic().board_gpo(), 0x1F16);
  printed = norva_test::capture_stdout([&] { ASSERT_EQ(norva_rx_close(dev), 0); });
  // Closing sets the 0x1100 bits on top of the board word the open left, 0x1F16.
  EXPECT_EQ(rx.classic().board_gpo(), 0x1F16 | 0x1100);
}
