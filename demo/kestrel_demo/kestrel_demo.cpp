// libnorva_sdr as a host uses it, against an emulated kestrel receiver (in-process USB
// emulation under the real libusb): open the receiver, hand it a list of four frequencies to
// scan, stream, and print for every buffer the scan position the host saw.
//
// The emulated firmware dwells three buffers on each list position and tags the first buffer
// taken there; the library recognises the tag, replaces it by ordinary samples and reports
// the position through norva_sdr_get_scan_index (-1 for an untagged buffer).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "norva_sdr.h"
#include "usbemu/usbemu.h"

namespace {

constexpr int kBuffersShown = 14;
constexpr uint64_t kDwellBuffers = 3;
const uint64_t kScanList[4] = {433920000, 868300000, 915000000, 2450000000};

struct Reception {
  int buffers = 0;
  int last_position = -1;  // the list position the current dwell belongs to
  double power = 0.0;
};

void on_samples(float* buf, uint32_t count, norva_sdr_dev_t* dev, void* ctx) {
  auto& r = *static_cast<Reception*>(ctx);
  const int position = norva_sdr_get_scan_index(dev);
  if (position >= 0) r.last_position = position;
  double power = 0.0;
  for (uint32_t n = 0; n < count; ++n)
    power += buf[2 * n] * buf[2 * n] + buf[2 * n + 1] * buf[2 * n + 1];
  const double rms = count > 0 ? std::sqrt(power / count) : 0.0;
  if (position >= 0) {
    std::printf("buffer %2d: %u samples, scan position %d (%.3f MHz), rms %.3f\n", r.buffers + 1,
                count, position, static_cast<double>(kScanList[position]) / 1e6, rms);
  } else {
    std::printf(
        "buffer %2d: %u samples, scan position -1 (untagged, still at %.3f MHz), rms %.3f\n",
        r.buffers + 1, count,
        r.last_position >= 0 ? static_cast<double>(kScanList[r.last_position]) / 1e6 : 0.0, rms);
  }
  if (++r.buffers >= kBuffersShown) norva_sdr_cancel_async(dev);
}

}  // namespace

int main() {
  usbemu::Testbed bed;
  usbemu::Device& rx = bed.add_device(usbemu::kestrel_receiver("NVK0000DEMO1"));
  usbemu::KestrelBoard& board = rx.kestrel();
  // The antenna: a tone 1 MHz above the tuned frequency; the firmware marks each buffer.
  usbemu::SignalChoice tone;
  tone.offset_hz = 1e6;
  rx.set_bulk_source(board.samples(usbemu::signal_source(
      tone, [&board] { return board.signal_conditions(); }, usbemu::SignalPacing::kRealTime)));
  board.set_marking([&board](uint64_t sequence) {
    usbemu::KestrelBufferMarks marks;
    if (board.scanning() && sequence % kDwellBuffers == 0) {
      marks.scan_tag = static_cast<uint16_t>((sequence / kDwellBuffers) % 4);
    }
    return marks;
  });

  char serials[256] = "";
  std::printf("kestrel receivers found: %d (serials: %s)\n", norva_sdr_list_devices(serials),
              serials);
  norva_sdr_dev_t* dev = nullptr;
  int rc = norva_sdr_open(&dev, 0);
  std::printf("norva_sdr_open: %d (%s)\n", rc, norva_sdr_error_name(rc));
  if (rc != 0) return 1;
  char hw[64], fw[129], manufacturer[64], product[64], serial[64];
  norva_sdr_get_board_info(dev, hw, fw, manufacturer, product, serial);
  std::printf("board: %s %s, hardware %s, firmware %s\n", manufacturer, product, hw, fw);
  double rates[11];
  int count = 0;
  norva_sdr_get_samplerates(dev, rates, &count);
  std::printf("sample rates offered: %d, from %.1f down to %.1f MS/s\n", count, rates[0] / 1e6,
              rates[count - 1] / 1e6);
  norva_sdr_set_samplerate(dev, 10e6);
  norva_sdr_set_vga_gain(dev, 12);

  rc = norva_sdr_start_scan(dev, kScanList, 4);
  std::printf("norva_sdr_start_scan (4 frequencies): %d, scanning %d\n", rc,
              norva_sdr_is_scanning(dev));
  Reception reception;
  // Default buffers: 65536 samples, the least a scanning stream may use.
  rc = norva_sdr_read_async(dev, &on_samples, &reception, 4, 0);
  std::printf("norva_sdr_read_async: %d after %d buffers\n", rc, reception.buffers);
  rc = norva_sdr_stop_scan(dev);
  std::printf("norva_sdr_stop_scan: %d, scanning %d, scan index %d\n", rc,
              norva_sdr_is_scanning(dev), norva_sdr_get_scan_index(dev));
  const usbemu::UrbCounts urbs = rx.bulk_counts();
  std::printf("bulk transfers: %llu submitted, %llu still in flight\n",
              static_cast<unsigned long long>(urbs.submitted),
              static_cast<unsigned long long>(urbs.in_flight()));
  rc = norva_sdr_close(dev);
  std::printf("norva_sdr_close: %d\n", rc);
  return reception.buffers >= kBuffersShown && rc == 0 ? 0 : 1;
}
