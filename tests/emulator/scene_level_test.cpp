// A scene's levels as libnorva delivers them: a carrier at the top level the converter takes
// reads back at its level, clean of the harmonics clipping would bring.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "norva.h"
#include "usbemu/usbemu.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kSamples = 262144;

// Power (dBFS) of `x` at `hz`, through a Hann window (leakage from a carrier many bins away
// stays far below the levels looked for).
double level_at(const std::vector<std::complex<double>>& x, double hz, double rate) {
  std::complex<double> sum = 0.0, window_sum = 0.0;
  const double n = static_cast<double>(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / n);
    sum += w * x[i] * std::polar(1.0, -2.0 * kPi * hz * static_cast<double>(i) / rate);
    window_sum += w;
  }
  return 20.0 * std::log10(std::abs(sum / window_sum));
}

TEST(SceneLevel, ACarrierAtTheTopLevelReadsBackAtItsLevelWithoutHarmonics) {
  usbemu::Testbed bed;
  usbemu::Device& rx = bed.add_device(usbemu::classic_receiver());
  const auto scene = usbemu::parse_signal("tones:1001.5M@-12.05");
  ASSERT_TRUE(scene);
  ASSERT_FALSE(usbemu::scene_clipping(*scene));
  usbemu::ClassicBoard& board = rx.classic();
  rx.set_bulk_source(usbemu::signal_source(
      *scene, [&board] { return board.signal_conditions(); },
      usbemu::SignalPacing::kAsFastAsPossible));

  norva_dev_t* dev = nullptr;
  ASSERT_EQ(norva_rx_open(&dev, 0), 0);
  double tuned = 0.0, rate = 0.0;
  ASSERT_EQ(norva_rx_set_frequency(dev, 1000e6, &tuned), 0);
  ASSERT_EQ(norva_rx_set_samplerate(dev, 25e6, &rate), 0);
  const double offset = 1001.5e6 - tuned;
  ASSERT_EQ(norva_rx_start_sync(dev, kSamples), 0);
  std::vector<float> floats(2 * kSamples);
  int got = 0;
  // The second buffer: the DC estimates and the lane calibration have settled.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(norva_rx_read_sync(dev, floats.data(), &got), 0);
  norva_rx_stop_sync(dev);
  norva_rx_close(dev);
  ASSERT_EQ(got, static_cast<int>(kSamples));

  std::vector<std::complex<double>> x(kSamples);
  for (size_t i = 0; i < x.size(); ++i) x[i] = {floats[2 * i], floats[2 * i + 1]};
  const double carrier = level_at(x, offset, rate);
  EXPECT_NEAR(carrier, -12.05, 0.5);
  // Clipping either lane brings odd harmonics on both sides of the centre.
  for (int k : {-5, -3, -2, -1, 2, 3, 5}) {
    EXPECT_LT(level_at(x, k * offset, rate), carrier - 60.0) << k << " x the offset";
  }
}

}  // namespace
