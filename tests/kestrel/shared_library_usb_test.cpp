// A host's view: links libnorva_sdr.so (not the objects) and uses only norva_sdr.h, against
// the emulated kestrel receiver.
#include <gtest/gtest.h>

#include <vector>

#include "norva_sdr.h"
#include "stdout_capture.h"
#include "usbemu/usbemu.h"

namespace {

// Scan position of every buffer, and the sample count of the last one.
struct Seen {
  std::vector<int> positions;
  uint32_t samples = 0;
};

void on_buffer(float*, uint32_t count, norva_sdr_dev_t* dev, void* ctx) {
  auto& seen = *static_cast<Seen*>(ctx);
  seen.samples = count;
  seen.positions.push_back(norva_sdr_get_scan_index(dev));
  // Cancelling from inside the callback after the fourth buffer ends the read once the four
  // released buffers have arrived.
  if (seen.positions.size() == 4) norva_sdr_cancel_async(dev);
}

TEST(KestrelSharedLibrary, OpenTuneScanStreamAndClose) {
  usbemu::Testbed bed;
  auto& rx = bed.add_device(usbemu::kestrel_receiver("HOSTK1"));
  rx.set_bulk_source(rx.kestrel().samples(usbemu::counting_source()));
  // Exactly four buffers arrive; the transfers still waiting are cancelled cleanly.
  rx.set_bulk_pacing(usbemu::BulkPacing::hold());
  rx.release_bulk(4);
  char serials[64] = "";
  ASSERT_EQ(norva_sdr_list_devices(serials), 1);
  // Each serial is written followed by a space.
  EXPECT_STREQ(serials, "HOSTK1 ");

  norva_sdr_dev_t* dev = nullptr;
  // A successful open prints nothing.
  std::string printed = norva_test::capture_stdout([&] { ASSERT_EQ(norva_sdr_open(&dev, 0), 0); });
  EXPECT_EQ(printed, "");
  ASSERT_EQ(norva_sdr_set_frequency(dev, 868.3e6), 0);
  EXPECT_EQ(rx.kestrel().frequency_hz(), 868300000u);
  const uint64_t list[3] = {433920000, 868300000, 915000000};
  ASSERT_EQ(norva_sdr_start_scan(dev, list, 3), 0);

  Seen seen;
  int rc = 1;
  printed =
      norva_test::capture_stdout([&] { rc = norva_sdr_read_async(dev, &on_buffer, &seen, 4, 0); });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(seen.samples, 65536u);
  // Positions run through the three scan frequencies and wrap back to 0 on the fourth buffer.
  EXPECT_EQ(seen.positions, (std::vector<int>{0, 1, 2, 0}));
  EXPECT_EQ(printed.rfind("NORVA_RUNNING...\n", 0), 0u) << printed;

  EXPECT_EQ(norva_sdr_close(dev), 0);
  // After close, the emulated receiver no longer reports itself as opened.
  EXPECT_FALSE(rx.kestrel().state().opened);
}

}  // namespace
