// Tuning, rates, bandwidth, gains, direct sampling and clock source: which commands each
// setter sends, with the caching rules, against the emulated kestrel receiver.
#include <cmath>
#include <functional>
#include <limits>

#include "case_name.h"
#include "kestrel_usb.h"

using namespace norva_test;

namespace {

// One table row: its name becomes the test's name, its calls run on a device just opened with the
// log cleared, and expected is the whole command log they must produce, in order; an empty list
// means every call was cached.
struct SettingCase {
  const char* name;
  std::function<void(norva_sdr_dev_t*)> calls;  // right after open; checks return codes
  std::vector<Req> expected;
};

class KestrelSettingTest : public KestrelUsbTest,
                           public ::testing::WithParamInterface<SettingCase> {};

// Comparing the whole log makes both a missing command and an extra one fail the case.
TEST_P(KestrelSettingTest, SendsExactlyTheseCommands) {
  open_and_clear();
  GetParam().calls(dev);
  EXPECT_EQ(sent(), GetParam().expected);
}

// Expected when a frequency far above the range of uint64_t saturates at its top.
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

const SettingCase kSettingCases[] = {
    {"FrequencyDropsFractionsAndIsSentEveryTime",
     [](norva_sdr_dev_t* d) {
       // 100.7 is sent as 100, and the repeated value is sent again, so frequency has no cache; 0
       // is accepted too.
       EXPECT_EQ(norva_sdr_set_frequency(d, 100.7), 0);
       EXPECT_EQ(norva_sdr_set_frequency(d, 100.7), 0);
       EXPECT_EQ(norva_sdr_set_frequency(d, 0), 0);
     },
     {cmd64(NORVA_SDR_CMD_FREQUENCY, 100), cmd64(NORVA_SDR_CMD_FREQUENCY, 100),
      cmd64(NORVA_SDR_CMD_FREQUENCY, 0)}},
    {"FrequencyOutOfRangeSaturates",
     [](norva_sdr_dev_t* d) {
       // Return codes go unchecked here: -5 and NaN both become 0, 1e30 saturates to kU64Max, and
       // 5.8e9, which fits, passes unchanged as 5800000000.
       norva_sdr_set_frequency(d, -5.0);
       norva_sdr_set_frequency(d, std::nan(""));
       norva_sdr_set_frequency(d, 1e30);
       norva_sdr_set_frequency(d, 5.8e9);
     },
     {cmd64(NORVA_SDR_CMD_FREQUENCY, 0), cmd64(NORVA_SDR_CMD_FREQUENCY, 0),
      cmd64(NORVA_SDR_CMD_FREQUENCY, kU64Max), cmd64(NORVA_SDR_CMD_FREQUENCY, 5800000000)}},
    {"SampleRateOutsideTheTablesIsSent",
     [](norva_sdr_dev_t* d) {
       // 7e6 is not among the rates of either table yet is sent, and sent twice, so the sample
       // rate is not cached.
       EXPECT_EQ(norva_sdr_set_samplerate(d, 7e6), 0);
       EXPECT_EQ(norva_sdr_set_samplerate(d, 7e6), 0);
     },
     {cmd64(NORVA_SDR_CMD_SAMPLERATE, 7000000), cmd64(NORVA_SDR_CMD_SAMPLERATE, 7000000)}},
    {"AutoBandwidthOutOfRangeIsRefused",
     [](norva_sdr_dev_t* d) {
       // Fractions outside 0 to 1 and NaN send nothing; accepted ones are sent scaled by 1024: 1.0
       // gives 1024, 0.0 gives 0, 0.5 gives 512.
       EXPECT_EQ(norva_sdr_set_auto_bandwidth(d, 1.5), NORVA_SDR_ERR_BAD_PARAM);
       EXPECT_EQ(norva_sdr_set_auto_bandwidth(d, -0.1), NORVA_SDR_ERR_BAD_PARAM);
       EXPECT_EQ(norva_sdr_set_auto_bandwidth(d, std::nan("")), NORVA_SDR_ERR_BAD_PARAM);
       EXPECT_EQ(norva_sdr_set_auto_bandwidth(d, 1.0), 0);
       EXPECT_EQ(norva_sdr_set_auto_bandwidth(d, 0.0), 0);
       EXPECT_EQ(norva_sdr_set_auto_bandwidth(d, 0.5), 0);
     },
     {cmd64(NORVA_SDR_CMD_AUTO_BANDWIDTH, 1024), cmd64(NORVA_SDR_CMD_AUTO_BANDWIDTH, 0),
      cmd64(NORVA_SDR_CMD_AUTO_BANDWIDTH, 512)}},
    {"AutoBandwidthCachedUntilAFixedBandwidthReplacesIt",
     [](norva_sdr_dev_t* d) {
       // 0.9 matches what open set, so nothing is sent; after the fixed bandwidth the same 0.9
       // goes out as 921 (0.9 × 1024 = 921.6, truncated).
       EXPECT_EQ(norva_sdr_set_auto_bandwidth(d, 0.9), 0);  // set by open
       EXPECT_EQ(norva_sdr_set_bandwidth(d, 5e6), 0);
       EXPECT_EQ(norva_sdr_set_auto_bandwidth(d, 0.9), 0);
       // The auto call in between leaves the fixed-bandwidth cache at 5e6, so only the new 6e6 is
       // sent.
       EXPECT_EQ(norva_sdr_set_bandwidth(d, 5e6), 0);  // still cached
       EXPECT_EQ(norva_sdr_set_bandwidth(d, 6e6), 0);
     },
     {cmd64(NORVA_SDR_CMD_BANDWIDTH, 5000000), cmd64(NORVA_SDR_CMD_AUTO_BANDWIDTH, 921),
      cmd64(NORVA_SDR_CMD_BANDWIDTH, 6000000)}},
    {"ZeroValuesAfterOpenAreCached",
     [](norva_sdr_dev_t* d) {
       // Each zero equals what open leaves behind, so none of the four setters sends anything.
       EXPECT_EQ(norva_sdr_set_bandwidth(d, 0), 0);
       EXPECT_EQ(norva_sdr_set_lna_gain(d, 0), 0);
       EXPECT_EQ(norva_sdr_set_vga_gain(d, 0), 0);
       EXPECT_EQ(norva_sdr_set_direct_sampling(d, 0), 0);
     },
     {}},
    {"GainsAreLimitedThenCached",
     [](norva_sdr_dev_t* d) {
       // LNA 7 is limited to 3 and sent; 5 is also limited to 3, matches the cache and sends
       // nothing. VGA 40 is limited to 31, so the later 31 is cached.
       EXPECT_EQ(norva_sdr_set_lna_gain(d, 7), 0);
       EXPECT_EQ(norva_sdr_set_lna_gain(d, 5), 0);
       EXPECT_EQ(norva_sdr_set_lna_gain(d, 1), 0);
       EXPECT_EQ(norva_sdr_set_vga_gain(d, 40), 0);
       EXPECT_EQ(norva_sdr_set_vga_gain(d, 31), 0);
       EXPECT_EQ(norva_sdr_set_vga_gain(d, 12), 0);
     },
     {cmd(NORVA_SDR_CMD_LNA_GAIN, 3), cmd(NORVA_SDR_CMD_LNA_GAIN, 1),
      cmd(NORVA_SDR_CMD_VGA_GAIN, 31), cmd(NORVA_SDR_CMD_VGA_GAIN, 12)}},
    {"DirectSamplingKeepsTheWholeValue",
     [](norva_sdr_dev_t* d) {
       // The cache keeps all of 0x10001 while the command carries 1; the next 1 differs from the
       // cached 0x10001 and is sent again, and only the third call is cached.
       EXPECT_EQ(norva_sdr_set_direct_sampling(d, 0x10001), 0);
       EXPECT_EQ(d->direct_sampling, 0x10001);
       EXPECT_EQ(norva_sdr_set_direct_sampling(d, 1), 0);
       EXPECT_EQ(norva_sdr_set_direct_sampling(d, 1), 0);
     },
     {cmd(NORVA_SDR_CMD_DIRECT_SAMPLING, 1), cmd(NORVA_SDR_CMD_DIRECT_SAMPLING, 1)}},
    {"ClockSourceIsAlwaysSent",
     [](norva_sdr_dev_t* d) {
       // Clock source has no cache: 1 goes out twice, and 0x10002 goes out as 2.
       EXPECT_EQ(norva_sdr_set_clk_source(d, 1), 0);
       EXPECT_EQ(norva_sdr_set_clk_source(d, 1), 0);
       EXPECT_EQ(norva_sdr_set_clk_source(d, 0x10002), 0);
     },
     {cmd(NORVA_SDR_CMD_CLK_SOURCE, 1), cmd(NORVA_SDR_CMD_CLK_SOURCE, 1),
      cmd(NORVA_SDR_CMD_CLK_SOURCE, 2)}},
};

INSTANTIATE_TEST_SUITE_P(Table, KestrelSettingTest, ::testing::ValuesIn(kSettingCases),
                         [](const ::testing::TestParamInfo<SettingCase>& p) {
                           return std::string(p.param.name);
                         });

TEST_F(KestrelUsbTest, SettingsReachTheFirmwareEvenWhenRequestsFail) {
  open_and_clear();
  // Every command request now stalls, yet the setters return 0 and update their caches, and the
  // board state read afterwards still holds the new values.
  rx->inject_fault(fault_on(NORVA_SDR_REQ_CMD, usbemu::FaultKind::kStall));
  EXPECT_EQ(norva_sdr_set_lna_gain(dev, 2), 0);
  EXPECT_EQ(dev->lna_level, 2);  // cached although the request failed
  EXPECT_EQ(norva_sdr_set_lna_gain(dev, 2), 0);
  // One entry: the repeated LNA call hit the cache set by the failed request.
  EXPECT_EQ(sent().size(), 1u);
  EXPECT_EQ(norva_sdr_set_vga_gain(dev, 9), 0);
  EXPECT_EQ(norva_sdr_set_bandwidth(dev, 1.5e6), 0);
  EXPECT_EQ(norva_sdr_set_frequency(dev, 433.92e6), 0);
  const auto s = board();
  EXPECT_EQ(s.vga_gain, 9);
  EXPECT_EQ(s.bandwidth_hz, 1500000u);
  // Setting a fixed bandwidth switches automatic bandwidth off on the board.
  EXPECT_FALSE(s.auto_bandwidth_on);
  EXPECT_EQ(rx->kestrel().frequency_hz(), 433920000u);
}

// Firmware version to report, expected result of get_samplerates, and on success the number of
// rates and the first one.
struct RateTableCase {
  const char* version;
  int result;
  int count;
  double first;
};

class KestrelRateTableTest : public KestrelUsbTest,
                             public ::testing::WithParamInterface<RateTableCase> {};

TEST_P(KestrelRateTableTest, FirmwareVersionChoosesTheTable) {
  rx->kestrel().set_info(1, std::string(GetParam().version));
  open_receiver();
  // Prefilling with -1 shows exactly which entries were written; 12 slots exceed the largest count
  // of 11, so the slot after the last rate can be checked.
  double rates[12];
  std::fill(std::begin(rates), std::end(rates), -1.0);
  int count = -1;
  EXPECT_EQ(norva_sdr_get_samplerates(dev, rates, &count), GetParam().result);
  if (GetParam().result == 0) {
    EXPECT_EQ(count, GetParam().count);
    EXPECT_EQ(rates[0], GetParam().first);
    // Both tables end at 8e6.
    EXPECT_EQ(rates[GetParam().count - 1], 8e6);
    EXPECT_EQ(rates[GetParam().count], -1.0);
  } else {
    EXPECT_EQ(count, -1);
    EXPECT_EQ(rates[0], -1.0);
  }
  // Null outputs give the same result as real ones, for the accepted and the refused versions
  // alike.
  EXPECT_EQ(norva_sdr_get_samplerates(dev, nullptr, nullptr), GetParam().result);
}

// 2.9 and 3.1.0 pick the nine-rate table starting at 50e6, 4.0.1 picks the eleven-rate table
// starting at 64e6, and 5.0 and the empty version are unsupported.
INSTANTIATE_TEST_SUITE_P(Table, KestrelRateTableTest,
                         ::testing::Values(RateTableCase{"2.9", 0, 9, 50e6},
                                           RateTableCase{"3.1.0", 0, 9, 50e6},
                                           RateTableCase{"4.0.1", 0, 11, 64e6},
                                           RateTableCase{"5.0", NORVA_SDR_ERR_UNSUPPORTED, 0, 0},
                                           RateTableCase{"", NORVA_SDR_ERR_UNSUPPORTED, 0, 0}),
                         [](const ::testing::TestParamInfo<RateTableCase>& p) {
                           return "version_" + norva::test::spelled_name(p.param.version);
                         });

}  // namespace
