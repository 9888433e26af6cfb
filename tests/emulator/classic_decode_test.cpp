// The classic board's decoded tuning and rate against what libnorva reports it has set:
// what the signal generator places its tone by.
#include <gtest/gtest.h>

#include "norva.h"
#include "usbemu/usbemu.h"

namespace {

class ClassicDecode : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(norva_rx_open(&dev_, 0), 0); }
  void TearDown() override { norva_rx_close(dev_); }

  usbemu::Testbed bed_;
  usbemu::Device& rx_ = bed_.add_device(usbemu::classic_receiver());
  norva_dev_t* dev_ = nullptr;
};

TEST_F(ClassicDecode, TunedFrequencyOnEveryKindOfBandIsTheOneTheLibraryReports) {
  // LO above (band 0), the MAX2830 alone (band 2), LO below (bands 3 and 10).
  for (double hz : {100e6, 433.92e6, 2.4e9, 3e9, 5.8e9}) {
    double actual = 0.0;
    ASSERT_EQ(norva_rx_set_frequency(dev_, hz, &actual), 0);
    EXPECT_NEAR(rx_.classic().tuned_hz(), actual, 1.0) << hz;
    // Below 2300 MHz the mixer inverts the spectrum: the wiring puts I in the even words.
    EXPECT_EQ(rx_.classic().i_in_even_words(), hz < 2.3e9) << hz;
  }
}

TEST_F(ClassicDecode, SampleRateIsTheOneTheLibrarySet) {
  for (double hz : {80e6, 25e6, 12.5e6, 8e6}) {
    double actual = 0.0;
    ASSERT_EQ(norva_rx_set_samplerate(dev_, hz, &actual), 0);
    EXPECT_EQ(rx_.classic().sample_rate_hz(), actual) << hz;
  }
  const usbemu::SignalConditions c = rx_.classic().signal_conditions();
  EXPECT_EQ(c.rate_hz, 8e6);
  EXPECT_EQ(c.stream_starts, 0u);
}

}  // namespace
