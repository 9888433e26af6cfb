// libnorva against a hostile classic receiver: every answer of the device (control replies of
// any length, stalls, time-outs, string descriptors, bulk data, a disconnect at any step)
// comes from the fuzzer's input through a link-time stand-in for libusb-1.0
// (usb_standin/libusb_standin.cpp, linked with the library's sources in place of the real
// libusb: a umockdev testbed per input would be far too slow). The harness does what a host
// does: count and list receivers, open, read the board strings, tune, set rate, bandwidth,
// filter and gains, read the chips' registers, a synchronous read, a short asynchronous read
// cancelled from its callback or (between two event handling steps) from another thread,
// firmware dump and write, close.
// It checks: every return value is one the header documents for that call; texts are
// terminated inside the buffers the header asks for; a read hands out only samples it wrote;
// nothing of the session is held after close or a failed open; and, through the sanitizers
// and the stand-in, no memory error, no leak, no misuse of libusb, no hang.
// Input: the bus (see usb_standin.h), then the host's choices interleaved with the device's
// answers as the session asks for them; all zeros is the usual session with a quiet device.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "device_fuzz_support.h"
#include "norva.h"

namespace {

using device_fuzz::check_result;
using device_fuzz::Exact;
using usb_standin::Decisions;

constexpr device_fuzz::Results kZero{{NORVA_OK}};

Decisions& in() { return usb_standin::decisions(); }

void board_info(norva_dev_t* dev) {
  Exact hw(64), fw(129), manufacturer(64), product(64), serial(64);
  check_result("norva_rx_get_board_info",
               norva_rx_get_board_info(dev, hw.get(), fw.get(), manufacturer.get(), product.get(),
                                       serial.get()),
               kZero);
  FUZZ_CHECK(hw.terminated() && fw.terminated() && manufacturer.terminated() &&
             product.terminated() && serial.terminated());
}

void tune(norva_dev_t* dev) {
  static constexpr double kHz[] = {100e6, 433.92e6, 2400e6, 2450e6, 5800e6, 30e6, 7000e6, 3050e6};
  double actual = -1.0;
  const double hz = kHz[in().byte() % 8];
  const int rc = norva_rx_set_frequency(dev, hz, &actual);
  check_result("norva_rx_set_frequency", rc, {{NORVA_OK, NORVA_ERR_UNSUPPORTED}});
}

void rate_and_filters(norva_dev_t* dev) {
  double actual = 0.0;
  check_result("norva_rx_set_samplerate",
               norva_rx_set_samplerate(dev, norva_sample_rates[in().byte() % 10], &actual), kZero);
  check_result("norva_rx_set_bandwidth",
               norva_rx_set_bandwidth(dev, 1e6 * (1 + in().byte() % 40), &actual), kZero);
  check_result("norva_rx_set_lpf", norva_rx_set_lpf(dev, 1e6 * (1 + in().byte() % 40)), kZero);
  double rates[10];
  unsigned count = 0;
  check_result("norva_rx_get_samplerates", norva_rx_get_samplerates(dev, rates, &count), kZero);
  FUZZ_CHECK(count == 10);
}

void gains(norva_dev_t* dev) {
  check_result("norva_rx_set_lna_gain", norva_rx_set_lna_gain(dev, in().byte() % 5), kZero);
  check_result("norva_rx_set_vga_gain", norva_rx_set_vga_gain(dev, in().byte() % 40), kZero);
  check_result("norva_rx_set_clk_source", norva_rx_set_clk_source(dev, in().byte() & 1),
               {{NORVA_OK}, true});
  check_result("norva_rx_set_direct_sampling",
               norva_rx_set_direct_sampling(dev, (in().byte() & 3) == 3), kZero);
}

void chip_registers(norva_dev_t* dev) {
  uint16_t value = 0xFFFF;
  const int rc = norva_rffc507x_read_reg(dev, static_cast<uint8_t>(in().byte() % 31), &value);
  check_result("norva_rffc507x_read_reg", rc, {{NORVA_OK, NORVA_ERR_TRANSFER}});
  FUZZ_CHECK(rc == NORVA_OK || value == 0);  // the header: 0 when the read failed
  norva_si5351c_read_reg(dev, in().byte());
  const int length = 1 + in().byte() % 8;
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  norva_si5351c_read(dev, bytes.data(), length);
}

void sync_read(norva_dev_t* dev) {
  const uint32_t length = 128u * (1 + in().byte() % 8);
  const int rc = norva_rx_start_sync(dev, length);
  check_result("norva_rx_start_sync", rc, {{NORVA_OK, NORVA_ERR_NO_MEM}});
  if (rc != NORVA_OK) return;
  std::vector<float> samples(2u * length);
  for (int reads = 1 + in().byte() % 3; reads > 0; --reads) {
    device_fuzz::fill_marker(samples.data(), samples.size());
    int got = -1;
    const int r = norva_rx_read_sync(dev, samples.data(), &got);
    check_result("norva_rx_read_sync", r, {{NORVA_OK}, true});
    if (r != NORVA_OK) continue;
    FUZZ_CHECK(got >= 0 && static_cast<uint32_t>(got) <= length);
    // Only whole 16-byte blocks are converted: the last one to three samples of a count that
    // is not a multiple of four are left as they were, as documented.
    FUZZ_CHECK(device_fuzz::all_finite(samples.data(), 2u * static_cast<size_t>(got / 4 * 4)));
  }
  check_result("norva_rx_stop_sync", norva_rx_stop_sync(dev), kZero);
}

struct AsyncRead {
  norva_dev_t* dev;
  uint32_t length;  // complex samples per buffer
  uint32_t buffers_seen = 0;
  uint32_t cancel_after = 0;  // 0: the callback never cancels
};

void on_samples(float* iq, uint32_t n, void* ctx) {
  auto& read = *static_cast<AsyncRead*>(ctx);
  FUZZ_CHECK(n == read.length);
  FUZZ_CHECK(device_fuzz::all_finite(iq, 2u * static_cast<size_t>(n)));
  if (++read.buffers_seen == read.cancel_after) {
    check_result("norva_rx_cancel_async (callback)", norva_rx_cancel_async(read.dev), kZero);
  }
}

void async_read(norva_dev_t* dev) {
  AsyncRead read{dev, 128u * (1 + in().byte() % 16)};
  const uint32_t count = 1 + in().byte() % 4;
  read.cancel_after = (in().byte() + 2u) % 4;  // zero: after two buffers
  const uint8_t other = in().byte();
  // Another thread changes a setting while the stream runs, then stops it.
  usb_standin::arm_host_action(1 + (other + 23) % 32, [dev, other] {
    switch ((other >> 5) & 3) {
      case 1: norva_rx_set_frequency(dev, 915e6, nullptr); break;
      case 2: norva_rx_set_lna_gain(dev, 1); break;
      case 3: norva_rx_set_samplerate(dev, 10e6, nullptr); break;
      default: break;
    }
    check_result("norva_rx_cancel_async", norva_rx_cancel_async(dev), kZero);
  });
  const int rc = norva_rx_read_async(dev, on_samples, &read, count, read.length);
  check_result("norva_rx_read_async", rc, {{NORVA_OK, NORVA_ERR_NO_MEM}, true});
  FUZZ_CHECK(usb_standin::events_since_arm() < 32 + device_fuzz::kEventsAfterCancel);
  usb_standin::disarm_host_action();
  device_fuzz::check_ring_released();
}

void firmware(norva_dev_t* dev, bool write) {
  const device_fuzz::Results documented{
      {NORVA_OK, NORVA_ERR_UNSUPPORTED, NORVA_ERR_NO_MEM, NORVA_ERR_TRANSFER}};
  if (write) {
    check_result("norva_rx_write_firmware",
                 norva_rx_write_firmware(dev, device_fuzz::firmware_image_path().c_str(), 0),
                 documented);
  } else {
    check_result("norva_rx_read_firmware", norva_rx_read_firmware(dev, "/dev/null", 0), documented);
  }
}

void discovery() {
  const int attached = usb_standin::devices_of_kind(usb_standin::DeviceKind::kClassic);
  const int count = norva_rx_get_device_count();
  FUZZ_CHECK(count >= 0 && count <= attached);
  Exact serials(256u * static_cast<size_t>(attached) + 1);
  const int listed = norva_rx_list_devices(serials.get());
  FUZZ_CHECK(listed >= 0 && listed <= attached);
  FUZZ_CHECK(std::strlen(serials.get()) <= 256u * static_cast<size_t>(listed));
  device_fuzz::check_everything_returned();
}

// One host action chosen by the input.
void act(norva_dev_t* dev, uint8_t choice) {
  switch (choice % 9) {
    case 0: tune(dev); break;
    case 1: rate_and_filters(dev); break;
    case 2: gains(dev); break;
    case 3: chip_registers(dev); break;
    case 4: sync_read(dev); break;
    case 5: async_read(dev); break;
    case 6: firmware(dev, false); break;
    case 7: firmware(dev, true); break;
    default: board_info(dev); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  device_fuzz::silence_standard_output();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  usb_standin::begin_session(data, size, usb_standin::DeviceKind::kClassic);
  discovery();

  norva_dev_t* dev = nullptr;
  const int rc = norva_rx_open(&dev, (in().byte() & 3) == 3 ? 1 : 0);
  check_result("norva_rx_open", rc, {{NORVA_OK, NORVA_ERR_NO_DEV, NORVA_ERR_NO_MEM}, true});
  if (rc != NORVA_OK) {
    FUZZ_CHECK(dev == nullptr);
    device_fuzz::check_everything_returned();
    return 0;
  }
  board_info(dev);

  // Zero: the usual session, every action once in order; otherwise up to 16 chosen ones.
  const uint8_t plan = in().byte();
  if (plan == 0) {
    for (uint8_t action = 0; action < 9; ++action) act(dev, action);
  } else {
    for (int steps = 1 + plan % 16; steps > 0; --steps) act(dev, in().byte());
  }

  const bool reset = (in().byte() & 1) != 0;
  check_result(reset ? "norva_rx_reset" : "norva_rx_close",
               reset ? norva_rx_reset(dev) : norva_rx_close(dev), kZero);
  device_fuzz::check_everything_returned();
  return 0;
}
