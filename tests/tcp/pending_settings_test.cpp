// The waiting commands keep only the latest value of each setting: tuner gain and gain by
// index share one slot, ignored codes take none.
#include <gtest/gtest.h>

#include "tools/tcp/pending_settings.h"

namespace norva::tcp {
namespace {

TEST(PendingSettings, KeepsTheLatestValueOfEachSetting) {
  PendingSettings p;
  EXPECT_TRUE(p.empty());
  for (std::uint32_t k = 0; k < 100000; ++k) p.add({rtltcp::kSetFrequency, 1000 + k});
  p.add({rtltcp::kSetTunerGain, 330});
  p.add({rtltcp::kSetTunerGainByIndex, 7});
  p.add({rtltcp::kSetGainMode, 1});
  p.add({rtltcp::kSetFrequencyCorrection, static_cast<std::uint32_t>(-12)});
  p.add({rtltcp::kSetSampleRate, 2400000});
  p.add({rtltcp::kSetSampleRate, 1024000});
  p.add({rtltcp::kSetAgcMode, 1});
  p.add({rtltcp::kSetDirectSampling, 2});
  EXPECT_EQ(p.frequency_hz, 1000u + 99999u);
  ASSERT_TRUE(p.gain);
  EXPECT_TRUE(p.gain->by_index);
  EXPECT_EQ(p.gain->value, 7u);
  EXPECT_EQ(p.manual_gain, true);
  EXPECT_EQ(p.ppm, -12);
  EXPECT_EQ(p.sample_rate, 1024000u);
  EXPECT_EQ(p.agc, true);
  EXPECT_EQ(p.direct_sampling, 2u);
  p.add({rtltcp::kSetTunerGain, 170});
  EXPECT_FALSE(p.gain->by_index);
  EXPECT_EQ(p.gain->value, 170u);
}

TEST(PendingSettings, IgnoredCodesTakeNoSlot) {
  PendingSettings p;
  for (int code : {0x06, 0x07, 0x0a, 0x0b, 0x0c, 0x0e, 0x00, 0x42, 0xff})
    p.add({static_cast<std::uint8_t>(code), 1});
  EXPECT_TRUE(p.empty());
}

}  // namespace
}  // namespace norva::tcp
