// libnorva as a host uses it, against an emulated classic receiver (in-process USB
// emulation under the real libusb): find and open the receiver, tune it, pick a sample
// rate, stream asynchronously for a short while, report what arrived, cancel and close.
//
// The emulated receiver sends a steady tone, 1/64 of the sample rate away from the tuned
// frequency, paced at the chosen sample rate (1 MiB buffers of 262144 samples); the demo measures
// the tone in the converted I/Q to show the samples are sound, and the rate at which converted
// samples reached the host.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "norva.h"
#include "usbemu/usbemu.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kTonePeriod = 64;  // samples per cycle of the emulated tone
constexpr auto kStreamTime = std::chrono::milliseconds(1500);
constexpr uint32_t kMeasuredSamples = 4096;

// One 1 MiB raw buffer: 14-bit I/Q words of a tone, mid-scale 8192, whole cycles only.
std::vector<uint8_t> tone_buffer(size_t bytes) {
  std::vector<uint8_t> raw(bytes);
  for (size_t s = 0; s < bytes / 4; ++s) {
    const double phase = 2.0 * kPi * static_cast<double>(s % kTonePeriod) / kTonePeriod;
    const auto i = static_cast<uint16_t>(8192.0 + 4000.0 * std::cos(phase));
    const auto q = static_cast<uint16_t>(8192.0 + 4000.0 * std::sin(phase));
    raw[4 * s] = static_cast<uint8_t>(i & 0xFF);
    raw[4 * s + 1] = static_cast<uint8_t>(i >> 8);
    raw[4 * s + 2] = static_cast<uint8_t>(q & 0xFF);
    raw[4 * s + 3] = static_cast<uint8_t>(q >> 8);
  }
  return raw;
}

// What the host's callback collects.
struct Reception {
  uint64_t buffers = 0;
  uint64_t samples = 0;
  double phase_step_sum = 0.0;  // sum of arg(x[n] * conj(x[n-1])) over the last buffer
  double power_sum = 0.0;
  uint64_t measured = 0;
};

void on_samples(float* buf, uint32_t count, void* ctx) {
  auto& r = *static_cast<Reception*>(ctx);
  ++r.buffers;
  r.samples += count;
  // Measure the tone on the start of the latest buffer (the DC estimate has settled by
  // then); a callback must keep up with the stream, so it looks at a few thousand samples.
  r.phase_step_sum = 0.0;
  r.power_sum = 0.0;
  r.measured = 0;
  const uint32_t look = count < kMeasuredSamples ? count : kMeasuredSamples;
  for (uint32_t n = 1; n < look; ++n) {
    const double i0 = buf[2 * (n - 1)], q0 = buf[2 * (n - 1) + 1];
    const double i1 = buf[2 * n], q1 = buf[2 * n + 1];
    r.phase_step_sum += std::atan2(q1 * i0 - i1 * q0, i1 * i0 + q1 * q0);
    r.power_sum += i1 * i1 + q1 * q1;
    ++r.measured;
  }
}

}  // namespace

int main() {
  usbemu::Testbed bed;
  usbemu::Device& rx = bed.add_device(usbemu::classic_receiver("NV0000DEMO01"));
  const std::vector<uint8_t> tone = tone_buffer(1u << 20);
  rx.set_bulk_source([&tone](uint64_t, std::span<uint8_t> buffer) {
    std::memcpy(buffer.data(), tone.data(), std::min(buffer.size(), tone.size()));
    return usbemu::BulkCompletion::full();
  });

  char serials[512] = "";
  std::printf("receivers found: %d (serials: %s)\n", norva_rx_list_devices(serials), serials);

  norva_dev_t* dev = nullptr;
  int rc = norva_rx_open(&dev, 0);
  std::printf("norva_rx_open: %d (%s)\n", rc, norva_rx_error_name(rc));
  if (rc != 0) return 1;
  char hw[64], fw[129], manufacturer[64], product[64], serial[64];
  norva_rx_get_board_info(dev, hw, fw, manufacturer, product, serial);
  std::printf("board: %s %s, hardware %s, firmware %s\n", manufacturer, product, hw, fw);

  double tuned = 0.0, rate = 0.0;
  norva_rx_set_frequency(dev, 433.92e6, &tuned);
  // 25 MS/s: a rate the USB emulation sustains even on a busy machine (the emulated URBs
  // cost far more than real ones).
  norva_rx_set_samplerate(dev, 25e6, &rate);
  std::printf("tuned to %.6f MHz, sample rate %.3f MS/s\n", tuned / 1e6, rate / 1e6);

  // The emulated receiver delivers its 1 MiB buffers (262144 samples) at the sample rate.
  const auto per_buffer = std::chrono::microseconds(static_cast<int64_t>(262144.0 / rate * 1e6));
  rx.set_bulk_pacing(usbemu::BulkPacing::every(per_buffer));

  Reception reception;
  std::atomic<bool> done{false};
  // Another host thread ends the stream after a while; cancelling from any thread is allowed.
  std::thread stopper([&] {
    const auto until = std::chrono::steady_clock::now() + kStreamTime;
    while (!done.load() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    norva_rx_cancel_async(dev);
  });
  const auto start = std::chrono::steady_clock::now();
  rc = norva_rx_read_async(dev, &on_samples, &reception, 8, 0);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  done.store(true);
  stopper.join();
  std::printf("norva_rx_read_async: %d after %.2f s\n", rc, seconds);

  std::printf(
      "host received %llu buffers, %llu converted complex samples: %.1f MS/s "
      "(receiver rate %.1f MS/s)\n",
      static_cast<unsigned long long>(reception.buffers),
      static_cast<unsigned long long>(reception.samples),
      static_cast<double>(reception.samples) / seconds / 1e6, rate / 1e6);
  if (reception.measured > 0) {
    const double step = reception.phase_step_sum / static_cast<double>(reception.measured);
    const double offset = step / (2.0 * kPi) * rate;
    const double rms = std::sqrt(reception.power_sum / static_cast<double>(reception.measured));
    std::printf(
        "tone in the converted I/Q: %.4f MHz from the tuned frequency "
        "(sent: %.4f MHz), amplitude %.3f of full scale\n",
        std::fabs(offset) / 1e6, rate / kTonePeriod / 1e6, rms);
  }
  const usbemu::UrbCounts urbs = rx.bulk_counts();
  std::printf("bulk transfers: %llu submitted, %llu cancelled, %llu still in flight\n",
              static_cast<unsigned long long>(urbs.submitted),
              static_cast<unsigned long long>(urbs.discarded),
              static_cast<unsigned long long>(urbs.in_flight()));

  rc = norva_rx_close(dev);
  std::printf("norva_rx_close: %d\n", rc);
  return reception.samples > 0 && rc == 0 ? 0 : 1;
}
