// libnorva_sdr against a hostile kestrel receiver: every answer of the device (control replies
// of any length, stalls, time-outs, string descriptors, bulk data with any flag words and scan
// tags, a disconnect at any step) comes from the fuzzer's input through a link-time stand-in
// for libusb-1.0 (usb_standin/libusb_standin.cpp, linked with the library's sources in place
// of the real libusb: a umockdev testbed per input would be far too slow). The harness does
// what a host does: count and list receivers, open, read the board strings and the rate
// table, tune, set rate, bandwidth and gains, scan, user storage, a raw control read, a
// synchronous read, a short asynchronous read cancelled from its callback or (between two
// event handling steps) from another thread that may also retune, scan or read the user
// storage, firmware dump and write, close.
// It checks: every return value is one the header documents for that call; texts are
// terminated inside the buffers the header asks for; a read hands out only samples it wrote;
// scan positions are -1 or a list position the firmware can tag; nothing of the session is
// held after close or a failed open; and, through the sanitizers and the stand-in, no memory
// error, no leak, no misuse of libusb, no hang.
// Input: the bus (see usb_standin.h), then the host's choices interleaved with the device's
// answers as the session asks for them; all zeros is the usual session with a quiet device.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "device_fuzz_support.h"
#include "norva_sdr.h"

namespace {

using device_fuzz::check_result;
using device_fuzz::Exact;
using usb_standin::Decisions;

constexpr device_fuzz::Results kZero{{NORVA_SDR_OK}};

Decisions& in() { return usb_standin::decisions(); }

void check_scan_state(norva_sdr_dev_t* dev) {
  const int position = norva_sdr_get_scan_index(dev);
  FUZZ_CHECK(position >= -1 && position <= 0xFFFF);
  const int scanning = norva_sdr_is_scanning(dev);
  FUZZ_CHECK(scanning == 0 || scanning == 1);
}

void board_info(norva_sdr_dev_t* dev) {
  Exact hw(64), fw(129), manufacturer(64), product(64), serial(64);
  check_result("norva_sdr_get_board_info",
               norva_sdr_get_board_info(dev, hw.get(), fw.get(), manufacturer.get(), product.get(),
                                        serial.get()),
               kZero);
  FUZZ_CHECK(hw.terminated() && fw.terminated() && manufacturer.terminated() &&
             product.terminated() && serial.terminated());
  double rates[11];
  int count = -1;
  const int rc = norva_sdr_get_samplerates(dev, rates, &count);
  check_result("norva_sdr_get_samplerates", rc, {{NORVA_SDR_OK, NORVA_SDR_ERR_UNSUPPORTED}});
  FUZZ_CHECK(rc != NORVA_SDR_OK || count == 9 || count == 11);
}

void settings(norva_sdr_dev_t* dev) {
  static constexpr double kHz[] = {100e6, 433.92e6, 2400e6, 1.0, 0.0, -5.0, 7e9, 1e30};
  check_result("norva_sdr_set_frequency", norva_sdr_set_frequency(dev, kHz[in().byte() % 8]),
               kZero);
  check_result("norva_sdr_set_samplerate",
               norva_sdr_set_samplerate(dev, norva40_sample_rates[in().byte() % 11]), kZero);
  check_result("norva_sdr_set_bandwidth", norva_sdr_set_bandwidth(dev, 1e6 * in().byte()), kZero);
  check_result("norva_sdr_set_auto_bandwidth",
               norva_sdr_set_auto_bandwidth(dev, in().byte() / 200.0),
               {{NORVA_SDR_OK, NORVA_SDR_ERR_BAD_PARAM}});
}

void gains(norva_sdr_dev_t* dev) {
  check_result("norva_sdr_set_lna_gain", norva_sdr_set_lna_gain(dev, in().byte() % 5), kZero);
  check_result("norva_sdr_set_vga_gain", norva_sdr_set_vga_gain(dev, in().byte() % 40), kZero);
  check_result("norva_sdr_set_direct_sampling",
               norva_sdr_set_direct_sampling(dev, (in().byte() & 3) == 3), kZero);
  check_result("norva_sdr_set_clk_source", norva_sdr_set_clk_source(dev, in().byte() & 1), kZero);
  check_result("norva_sdr_set_user_gpo", norva_sdr_set_user_gpo(dev, in().byte()), {{0}, true});
}

void start_scan(norva_sdr_dev_t* dev) {
  const uint32_t count = 2 + in().byte() % 7;
  std::vector<uint64_t> list(count);
  for (uint32_t i = 0; i < count; ++i) list[i] = 100000000u + 1000000u * i;
  const int rc = norva_sdr_start_scan(dev, list.data(), count);
  check_result("norva_sdr_start_scan", rc, {{NORVA_SDR_OK}, true});
  FUZZ_CHECK(rc != NORVA_SDR_OK || norva_sdr_is_scanning(dev) == 1);
  check_scan_state(dev);
}

void stop_scan(norva_sdr_dev_t* dev) {
  const int before = norva_sdr_is_scanning(dev);
  const int rc = norva_sdr_stop_scan(dev);
  check_result("norva_sdr_stop_scan", rc, {{NORVA_SDR_OK}, true});
  // A failed stop leaves the receiver scanning as it was.
  FUZZ_CHECK(norva_sdr_is_scanning(dev) == (rc == NORVA_SDR_OK ? 0 : before));
}

void user_storage(norva_sdr_dev_t* dev) {
  const device_fuzz::Results documented{
      {NORVA_SDR_OK, NORVA_SDR_ERR_BAD_PARAM, NORVA_SDR_ERR_LIBUSB}};
  const int length = in().byte() % 260;
  std::vector<uint8_t> bytes(static_cast<size_t>(length) + 1);  // never empty: data() non-null
  check_result("norva_sdr_read_user", norva_sdr_read_user(dev, bytes.data(), length), documented);
  check_result("norva_sdr_write_user", norva_sdr_write_user(dev, bytes.data(), length), documented);
}

void raw_control(norva_sdr_dev_t* dev) {
  const auto length = static_cast<uint16_t>(in().byte());
  std::vector<uint8_t> bytes(length + 1u);
  const int rc = norva_sdr_ctrl_in(dev, NORVA_SDR_REQ_INFO, 0, 0, bytes.data(), length);
  FUZZ_CHECK((rc >= 0 && rc <= length) || device_fuzz::is_libusb_error(rc));
}

// Complex samples per buffer the library makes of a requested length.
uint32_t buffer_samples(uint32_t length) {
  const uint32_t units = length < 8192 ? 16 : (length / 4096) & ~1u;
  return units * 4096;
}

void sync_read(norva_sdr_dev_t* dev) {
  // Zero: the shortest buffer (two units), which also ends a scan; 0 gives the default.
  static constexpr uint32_t kLengths[] = {8192, 0, 16384, 65536};
  const uint32_t length = kLengths[in().byte() % 4];
  const int rc = norva_sdr_start_sync(dev, length);
  check_result("norva_sdr_start_sync", rc, {{NORVA_SDR_OK, NORVA_SDR_ERR_NO_MEM}});
  if (rc != NORVA_SDR_OK) return;
  const uint32_t samples_per_read = buffer_samples(length);
  std::vector<float> samples(2u * samples_per_read);
  for (int reads = 1 + in().byte() % 2; reads > 0; --reads) {
    device_fuzz::fill_marker(samples.data(), samples.size());
    int got = -1;
    const int r = norva_sdr_read_sync(dev, samples.data(), &got);
    check_result("norva_sdr_read_sync", r, {{NORVA_SDR_OK}, true});
    if (r != NORVA_SDR_OK) continue;
    FUZZ_CHECK(got >= 0 && static_cast<uint32_t>(got) <= samples_per_read);
    // Which samples a short buffer converts depends on its flag words (whole blocks, or whole
    // 32768-byte chunks when its halves are exchanged); what was converted is finite.
    FUZZ_CHECK(device_fuzz::finite_or_marker(samples.data(), samples.size()));
    check_scan_state(dev);
  }
  check_result("norva_sdr_stop_sync", norva_sdr_stop_sync(dev), kZero);
}

struct AsyncRead {
  uint32_t samples;  // complex samples per buffer
  uint32_t buffers_seen = 0;
  uint32_t cancel_after = 0;  // 0: the callback never cancels
};

void on_samples(float* iq, uint32_t n, norva_sdr_dev_t* dev, void* ctx) {
  auto& read = *static_cast<AsyncRead*>(ctx);
  FUZZ_CHECK(n == read.samples);
  FUZZ_CHECK(device_fuzz::all_finite(iq, 2u * static_cast<size_t>(n)));
  check_scan_state(dev);
  if (++read.buffers_seen == read.cancel_after) {
    check_result("norva_sdr_cancel_async (callback)", norva_sdr_cancel_async(dev), kZero);
  }
}

void async_read(norva_sdr_dev_t* dev) {
  // Zero: the default of 16 units, long enough to go on scanning.
  static constexpr uint32_t kLengths[] = {0, 8192, 16384, 65536};
  const uint32_t length = kLengths[in().byte() % 4];
  AsyncRead read{buffer_samples(length)};
  const uint32_t count = 1 + in().byte() % 3;
  read.cancel_after = (in().byte() + 2u) % 4;  // zero: after two buffers
  const uint8_t other = in().byte();
  // Another thread retunes, scans or reads the user storage while the stream runs, then stops
  // it.
  usb_standin::arm_host_action(1 + (other + 23) % 32, [dev, other] {
    switch ((other >> 5) & 7) {
      case 1: norva_sdr_set_frequency(dev, 915e6); break;
      case 2: start_scan(dev); break;
      case 3: stop_scan(dev); break;
      case 4: user_storage(dev); break;
      case 5: norva_sdr_set_vga_gain(dev, 7); break;
      default: break;
    }
    check_result("norva_sdr_cancel_async", norva_sdr_cancel_async(dev), kZero);
  });
  const int rc = norva_sdr_read_async(dev, on_samples, &read, count, length);
  check_result("norva_sdr_read_async", rc, {{NORVA_SDR_OK, NORVA_SDR_ERR_NO_MEM}, true});
  FUZZ_CHECK(usb_standin::events_since_arm() < 32 + device_fuzz::kEventsAfterCancel);
  usb_standin::disarm_host_action();
  device_fuzz::check_ring_released();
  check_scan_state(dev);
}

void firmware(norva_sdr_dev_t* dev, bool write) {
  const device_fuzz::Results documented{
      {NORVA_SDR_OK, NORVA_SDR_ERR_UNSUPPORTED, NORVA_SDR_ERR_NO_MEM, NORVA_SDR_ERR_TRANSFER}};
  if (write) {
    check_result("norva_sdr_write_firmware",
                 norva_sdr_write_firmware(dev, device_fuzz::firmware_image_path().c_str(), 0),
                 documented);
  } else {
    check_result("norva_sdr_read_firmware", norva_sdr_read_firmware(dev, "/dev/null", 0),
                 documented);
  }
}

void discovery() {
  const int attached = usb_standin::devices_of_kind(usb_standin::DeviceKind::kKestrel);
  const int count = norva_sdr_get_device_count();
  FUZZ_CHECK(count >= 0 && count <= attached);
  Exact serials(256u * static_cast<size_t>(attached) + 1);
  serials.get()[0] = '\0';
  const int listed = norva_sdr_list_devices(serials.get());
  FUZZ_CHECK(listed >= 0 && listed <= attached);
  FUZZ_CHECK(std::strlen(serials.get()) <= 256u * static_cast<size_t>(listed));
  device_fuzz::check_everything_returned();
}

void act(norva_sdr_dev_t* dev, uint8_t choice) {
  switch (choice % 12) {
    case 0: settings(dev); break;
    case 1: gains(dev); break;
    case 2: sync_read(dev); break;
    case 3: start_scan(dev); break;
    case 4: async_read(dev); break;
    case 5: stop_scan(dev); break;
    case 6: user_storage(dev); break;
    case 7: raw_control(dev); break;
    case 8: firmware(dev, false); break;
    case 9: firmware(dev, true); break;
    case 10: check_scan_state(dev); break;
    default: board_info(dev); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  device_fuzz::silence_standard_output();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  usb_standin::begin_session(data, size, usb_standin::DeviceKind::kKestrel);
  discovery();

  norva_sdr_dev_t* dev = nullptr;
  const int rc = norva_sdr_open(&dev, (in().byte() & 3) == 3 ? 1 : 0);
  check_result("norva_sdr_open", rc,
               {{NORVA_SDR_OK, NORVA_SDR_ERR_NO_DEV, NORVA_SDR_ERR_NO_MEM}, true});
  if (rc != NORVA_SDR_OK) {
    FUZZ_CHECK(dev == nullptr);
    device_fuzz::check_everything_returned();
    return 0;
  }
  board_info(dev);

  // Zero: the usual session, every action once in order; otherwise up to 16 chosen ones.
  const uint8_t plan = in().byte();
  if (plan == 0) {
    for (uint8_t action = 0; action < 12; ++action) act(dev, action);
  } else {
    for (int steps = 1 + plan % 16; steps > 0; --steps) act(dev, in().byte());
  }

  const bool reset = (in().byte() & 1) != 0;
  check_result(reset ? "norva_sdr_reset" : "norva_sdr_close",
               reset ? norva_sdr_reset(dev) : norva_sdr_close(dev), kZero);
  device_fuzz::check_everything_returned();
  return 0;
}
