// The SoapySDR module loaded the way applications load it (SoapySDR's own loader, found
// through SOAPY_SDR_PLUGIN_PATH), against emulated receivers in this process: discovery,
// settings on the boards, refusals, and for both kinds the ring's overflow at the exact gap,
// direct buffer access, prompt deactivation while the read is still starting, and the loss
// of the receiver mid-stream.
#include <SoapySDR/Errors.h>
#include <SoapySDR/Formats.h>
#include <gtest/gtest.h>
#include <SoapySDR/Device.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "usbemu/usbemu.h"

namespace {

constexpr long kWaitUs = 5'000'000;  // bounds every wait; the tests never reach it when passing
// Small buffers keep the ring cheap: 16384 samples = 64 KiB transfers.
const SoapySDR::Kwargs kSmallStream = {
    {"buffer_length", "16384"}, {"buffers", "4"}, {"ring_buffers", "2"}};

class ModuleTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("SOAPY_SDR_PLUGIN_PATH", NORVA_SOAPY_MODULE_DIR, 1); }

  void SetUp() override {
    classic_ = &bed_.add_device(usbemu::classic_receiver("CL0001"));
    classic_->set_bulk_source(usbemu::counting_source());
    kestrel_ = &bed_.add_device(usbemu::kestrel_receiver("KE0001"));
    kestrel_->set_bulk_source(kestrel_->kestrel().samples(usbemu::counting_source()));
  }

  void TearDown() override {
    if (dev_ != nullptr) SoapySDR::Device::unmake(dev_);
  }

  SoapySDR::Device& open(const std::string& args) {
    dev_ = SoapySDR::Device::make(args);
    return *dev_;
  }

  // Reads until something other than data comes; returns that code and counts the data.
  int read_until_not_data(SoapySDR::Stream* s, size_t& samples) {
    std::vector<std::complex<float>> buf(16384);
    void* buffs[] = {buf.data()};
    for (;;) {
      int flags = 0;
      long long t = 0;
      const int rc = dev_->readStream(s, buffs, buf.size(), flags, t, kWaitUs);
      if (rc <= 0) return rc;
      samples += static_cast<size_t>(rc);
    }
  }

  usbemu::Testbed bed_;  // first: outlives the device
  usbemu::Device* classic_ = nullptr;
  usbemu::Device* kestrel_ = nullptr;
  SoapySDR::Device* dev_ = nullptr;
};

// The stream behaviour, for each kind of receiver (the two libraries stream differently).
class StreamTest : public ModuleTest, public testing::WithParamInterface<const char*> {
 protected:
  usbemu::Device& rx() { return std::string(GetParam()) == "classic" ? *classic_ : *kestrel_; }
  SoapySDR::Device& open_kind() { return open(std::string("driver=norva,kind=") + GetParam()); }
  bool board_streaming() {
    return std::string(GetParam()) == "classic" ? classic_->classic().state().streaming
                                                : kestrel_->kestrel().state().streaming;
  }
};

TEST_F(ModuleTest, FindsBothReceiversWithKindSerialAndLabel) {
  const SoapySDR::KwargsList found = SoapySDR::Device::enumerate("driver=norva");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].at("kind"), "classic");
  EXPECT_EQ(found[0].at("serial"), "CL0001");
  EXPECT_EQ(found[0].at("label"), "Norva classic CL0001");
  EXPECT_EQ(found[1].at("kind"), "kestrel");
  EXPECT_EQ(found[1].at("serial"), "KE0001");
  EXPECT_EQ(found[1].at("label"), "Norva kestrel KE0001");
  const SoapySDR::KwargsList kestrel = SoapySDR::Device::enumerate("driver=norva,kind=kestrel");
  ASSERT_EQ(kestrel.size(), 1u);
  EXPECT_EQ(kestrel[0].at("serial"), "KE0001");
  EXPECT_EQ(SoapySDR::Device::enumerate("driver=norva,serial=CL0001").size(), 1u);
  EXPECT_TRUE(SoapySDR::Device::enumerate("driver=norva,serial=nope").empty());
}

TEST_F(ModuleTest, MakeWithoutAMatchingReceiverThrows) {
  EXPECT_THROW(SoapySDR::Device::make("driver=norva,serial=nope"), std::runtime_error);
  EXPECT_THROW(SoapySDR::Device::make("driver=norva,kind=other"), std::runtime_error);
  EXPECT_TRUE(SoapySDR::Device::enumerate("driver=norva,kind=other").empty());
}

// No filter: the first classic receiver, as the tools choose by default.
TEST_F(ModuleTest, MakeWithoutFiltersOpensTheFirstClassicReceiver) {
  EXPECT_EQ(open("driver=norva").getHardwareInfo().at("serial"), "CL0001");
}

TEST_F(ModuleTest, RefusesWhatTheReceiverCannotDo) {
  SoapySDR::Device& d = open("driver=norva,serial=CL0001");
  EXPECT_THROW(d.setSampleRate(SOAPY_SDR_RX, 0, 3e6), std::invalid_argument);
  EXPECT_THROW(d.setFrequency(SOAPY_SDR_RX, 0, 10e6), std::invalid_argument);
  EXPECT_THROW(d.setGain(SOAPY_SDR_RX, 0, "MIX", 3), std::invalid_argument);
  EXPECT_THROW(d.setGainMode(SOAPY_SDR_RX, 0, true), std::runtime_error);
  EXPECT_THROW(d.setClockSource("gps"), std::invalid_argument);
  EXPECT_THROW(d.setFrequency(SOAPY_SDR_TX, 0, 100e6), std::invalid_argument);
  EXPECT_THROW(d.setFrequency(SOAPY_SDR_RX, 1, 100e6), std::invalid_argument);
  EXPECT_THROW(d.writeSetting("direct_sampling", "maybe"), std::invalid_argument);
  EXPECT_THROW(d.writeSetting("bias_tee", "true"), std::invalid_argument);
  EXPECT_THROW(d.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CS8), std::runtime_error);
  EXPECT_THROW(d.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {}, {{"ring_buffers", "1"}}),
               std::invalid_argument);
  EXPECT_EQ(d.getNumChannels(SOAPY_SDR_TX), 0u);
}

TEST_F(ModuleTest, ClassicSettingsReachTheBoardAndReadBack) {
  SoapySDR::Device& d = open("driver=norva,kind=classic");
  d.setSampleRate(SOAPY_SDR_RX, 0, 10e6);
  EXPECT_EQ(d.getSampleRate(SOAPY_SDR_RX, 0), 10e6);
  EXPECT_DOUBLE_EQ(d.getBandwidth(SOAPY_SDR_RX, 0), 13.5e6);  // the rate's own filter
  d.setFrequency(SOAPY_SDR_RX, 0, 433.92e6);
  EXPECT_NEAR(d.getFrequency(SOAPY_SDR_RX, 0), 433.92e6, 10.0);  // what the synthesizers give
  d.setGain(SOAPY_SDR_RX, 0, 20);  // LNA +17 dB, the VGA's nearest step of the 3 dB left
  EXPECT_EQ(d.getGain(SOAPY_SDR_RX, 0, "LNA"), 17);
  EXPECT_EQ(d.getGain(SOAPY_SDR_RX, 0, "VGA"), 4);
  EXPECT_EQ(d.getGain(SOAPY_SDR_RX, 0), 21);
  EXPECT_EQ(classic_->classic().state().max2830[11] & 0x7F, (2 << 5) | 2);
  d.setGain(SOAPY_SDR_RX, 0, "VGA", 50);
  EXPECT_EQ(classic_->classic().state().max2830[11] & 0x7F, (2 << 5) | 25);
  EXPECT_EQ(d.getGain(SOAPY_SDR_RX, 0), 67);
  d.setClockSource("external");
  EXPECT_EQ(classic_->classic().state().board_gpo & 0x200, 0);
  d.setClockSource("internal");
  EXPECT_EQ(classic_->classic().state().board_gpo & 0x200, 0x200);
  d.writeSetting("direct_sampling", "true");
  EXPECT_EQ(d.readSetting("direct_sampling"), "true");
  EXPECT_FALSE(d.getDCOffsetMode(SOAPY_SDR_RX, 0));
}

TEST_F(ModuleTest, GainsAreInDecibelsPerStageAndOverall) {
  SoapySDR::Device& d = open("driver=norva,kind=classic");
  EXPECT_EQ(d.listGains(SOAPY_SDR_RX, 0), (std::vector<std::string>{"LNA", "VGA"}));
  const SoapySDR::Range overall = d.getGainRange(SOAPY_SDR_RX, 0);
  EXPECT_EQ(overall.minimum(), 0);
  EXPECT_EQ(overall.maximum(), 95);
  const SoapySDR::Range lna = d.getGainRange(SOAPY_SDR_RX, 0, "LNA");
  EXPECT_EQ(lna.maximum(), 33);
  const SoapySDR::Range vga = d.getGainRange(SOAPY_SDR_RX, 0, "VGA");
  EXPECT_EQ(vga.maximum(), 62);
  EXPECT_EQ(vga.step(), 2);
  // Each LNA request lands on the nearest of its settings and reads back as that setting.
  const struct {
    double asked;
    unsigned level;
    double got;
  } lna_cases[] = {{33, 3, 33}, {10, 2, 17}, {5, 0, 0}, {26, 3, 33}};
  for (const auto& c : lna_cases) {
    d.setGain(SOAPY_SDR_RX, 0, "LNA", c.asked);
    EXPECT_EQ(classic_->classic().state().max2830[11] >> 5 & 3, c.level) << c.asked;
    EXPECT_EQ(d.getGain(SOAPY_SDR_RX, 0, "LNA"), c.got) << c.asked;
  }
  d.setGain(SOAPY_SDR_RX, 0, 95);
  EXPECT_EQ(classic_->classic().state().max2830[11] & 0x7F, (3 << 5) | 31);
  EXPECT_EQ(d.getGain(SOAPY_SDR_RX, 0), 95);
}

TEST_F(ModuleTest, KestrelSettingsReachTheFirmwareAndReadBack) {
  SoapySDR::Device& d = open("driver=norva,serial=KE0001");
  EXPECT_EQ(d.getHardwareKey(), "kestrel");
  EXPECT_EQ(d.listSampleRates(SOAPY_SDR_RX, 0).size(), 9u);  // the table of firmware 3
  d.setSampleRate(SOAPY_SDR_RX, 0, 12.5e6);
  d.setFrequency(SOAPY_SDR_RX, 0, 868.3e6);
  d.setBandwidth(SOAPY_SDR_RX, 0, 5e6);
  d.setGain(SOAPY_SDR_RX, 0, 40);  // LNA +33 dB, VGA 4 steps (8 dB, nearest to the 7 left)
  const usbemu::KestrelBoardState fixed = kestrel_->kestrel().state();
  EXPECT_EQ(fixed.sample_rate_hz, 12500000u);
  EXPECT_EQ(fixed.frequency_hz, 868300000u);
  EXPECT_EQ(fixed.bandwidth_hz, 5000000u);
  EXPECT_FALSE(fixed.auto_bandwidth_on);
  EXPECT_EQ(fixed.lna_gain, 3);
  EXPECT_EQ(fixed.vga_gain, 4);
  EXPECT_EQ(d.getGain(SOAPY_SDR_RX, 0), 41);
  EXPECT_EQ(d.getBandwidth(SOAPY_SDR_RX, 0), 5e6);
  d.setBandwidth(SOAPY_SDR_RX, 0, 0);  // back to the automatic filter
  EXPECT_TRUE(kestrel_->kestrel().state().auto_bandwidth_on);
  EXPECT_EQ(kestrel_->kestrel().state().auto_bandwidth, 921u);
  EXPECT_EQ(d.getBandwidth(SOAPY_SDR_RX, 0), 0.0);
  d.setClockSource("external");
  EXPECT_EQ(kestrel_->kestrel().state().clock_source, 1);
  d.writeSetting("direct_sampling", "1");
  EXPECT_EQ(kestrel_->kestrel().state().direct_sampling, 1);
  EXPECT_THROW(d.setSampleRate(SOAPY_SDR_RX, 0, 64e6), std::invalid_argument);  // firmware 4 only
  EXPECT_THROW(d.setFrequency(SOAPY_SDR_RX, 0, 7e9), std::invalid_argument);
}

// The libraries' setters return success whatever became of their requests; the module must
// not: every setter fails once the receiver is gone, and the values read back stay the last
// ones that reached it.
TEST_P(StreamTest, SettersFailOnceTheReceiverIsUnplugged) {
  SoapySDR::Device& d = open_kind();
  d.setFrequency(SOAPY_SDR_RX, 0, 433.92e6);
  d.setGain(SOAPY_SDR_RX, 0, 20);
  rx().unplug();
  const std::vector<std::pair<const char*, std::function<void()>>> setters = {
      {"frequency", [&] { d.setFrequency(SOAPY_SDR_RX, 0, 868.3e6); }},
      {"sample rate", [&] { d.setSampleRate(SOAPY_SDR_RX, 0, 10e6); }},
      {"bandwidth", [&] { d.setBandwidth(SOAPY_SDR_RX, 0, 5e6); }},
      {"overall gain", [&] { d.setGain(SOAPY_SDR_RX, 0, 40); }},
      {"LNA gain", [&] { d.setGain(SOAPY_SDR_RX, 0, "LNA", 33); }},
      {"VGA gain", [&] { d.setGain(SOAPY_SDR_RX, 0, "VGA", 30); }},
      {"clock source", [&] { d.setClockSource("external"); }},
      {"direct sampling", [&] { d.writeSetting("direct_sampling", "true"); }},
  };
  for (const auto& [what, set] : setters) EXPECT_THROW(set(), std::runtime_error) << what;
  EXPECT_NEAR(d.getFrequency(SOAPY_SDR_RX, 0), 433.92e6, 10.0);
  EXPECT_EQ(d.getGain(SOAPY_SDR_RX, 0), 21);
  EXPECT_EQ(d.getClockSource(), "internal");
}

TEST_P(StreamTest, OverflowIsReportedOnceWhereTheRingHadToDrop) {
  rx().set_bulk_pacing(usbemu::BulkPacing::hold());
  SoapySDR::Device& d = open_kind();
  SoapySDR::Stream* s = d.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {}, kSmallStream);
  ASSERT_EQ(d.activateStream(s), 0);
  rx().release_bulk(3);  // two fill the ring, the third is dropped
  size_t mask = 0;
  int flags = 0;
  long long t = 0;
  ASSERT_EQ(d.readStreamStatus(s, mask, flags, t, kWaitUs), SOAPY_SDR_OVERFLOW);
  size_t samples = 0;
  EXPECT_EQ(read_until_not_data(s, samples), SOAPY_SDR_OVERFLOW);
  EXPECT_EQ(samples, 2u * 16384);  // both buffers from before the gap came first
  rx().release_bulk(1);
  std::vector<std::complex<float>> buf(16384);
  void* buffs[] = {buf.data()};
  EXPECT_EQ(d.readStream(s, buffs, buf.size(), flags, t, kWaitUs), 16384);  // then on, once
  EXPECT_EQ(d.deactivateStream(s), 0);
  d.closeStream(s);
}

TEST_P(StreamTest, DirectBufferAccessHandsOutRingSlotsInPlace) {
  SoapySDR::Device& d = open_kind();
  SoapySDR::Stream* s = d.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CS16, {}, kSmallStream);
  ASSERT_EQ(d.getNumDirectAccessBuffers(s), 2u);
  EXPECT_EQ(d.getStreamMTU(s), 16384u);
  ASSERT_EQ(d.activateStream(s), 0);
  size_t handle = 99;
  const void* buffs[1] = {};
  int flags = 0;
  long long t = 0;
  int rc = d.acquireReadBuffer(s, handle, buffs, flags, t, kWaitUs);
  while (rc == SOAPY_SDR_OVERFLOW) rc = d.acquireReadBuffer(s, handle, buffs, flags, t, kWaitUs);
  ASSERT_EQ(rc, 16384);
  void* addr[1] = {};
  ASSERT_EQ(d.getDirectAccessBufferAddrs(s, handle, addr), 0);
  EXPECT_EQ(addr[0], buffs[0]);
  d.releaseReadBuffer(s, handle);
  EXPECT_EQ(d.deactivateStream(s), 0);
  d.closeStream(s);
}

TEST_P(StreamTest, DeactivateRightAfterActivateNeverHangs) {
  SoapySDR::Device& d = open_kind();
  SoapySDR::Stream* s = d.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {}, kSmallStream);
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(d.activateStream(s), 0);
    ASSERT_EQ(d.deactivateStream(s), 0);
  }
  d.closeStream(s);
  EXPECT_FALSE(board_streaming());
}

TEST_P(StreamTest, CloseWhileAnotherThreadWaitsInReadStreamWakesItAtOnce) {
  rx().set_bulk_pacing(usbemu::BulkPacing::hold());  // no buffer ever comes: readStream waits
  SoapySDR::Device& d = open_kind();
  SoapySDR::Stream* s = d.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {}, kSmallStream);
  ASSERT_EQ(d.activateStream(s), 0);
  constexpr long kReadWaitUs = 120'000'000;
  std::atomic<bool> calling{false};
  int rc = 0;
  bool refused = false;  // closed before the call began: the handle is no longer known
  std::chrono::steady_clock::duration waited{};
  std::thread reader([&] {
    std::vector<std::complex<float>> buf(16384);
    void* buffs[] = {buf.data()};
    int flags = 0;
    long long t = 0;
    calling = true;
    const auto start = std::chrono::steady_clock::now();
    try {
      rc = d.readStream(s, buffs, buf.size(), flags, t, kReadWaitUs);
    } catch (const std::invalid_argument&) {
      refused = true;
    }
    waited = std::chrono::steady_clock::now() - start;
  });
  while (!calling) std::this_thread::yield();
  d.closeStream(s);
  reader.join();
  if (!refused) {
    EXPECT_EQ(rc, SOAPY_SDR_STREAM_ERROR);
  }
  EXPECT_LT(waited, std::chrono::seconds(30));  // not the read's own time-out
  EXPECT_FALSE(board_streaming());
}

TEST_P(StreamTest, LossOfTheReceiverEndsTheStreamWithAnErrorAndCloseReturns) {
  SoapySDR::Device& d = open_kind();
  SoapySDR::Stream* s =
      d.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {}, {{"buffer_length", "16384"}});
  ASSERT_EQ(d.activateStream(s), 0);
  std::vector<std::complex<float>> buf(16384);
  void* buffs[] = {buf.data()};
  int flags = 0;
  long long t = 0;
  int rc = d.readStream(s, buffs, buf.size(), flags, t, kWaitUs);
  while (rc == SOAPY_SDR_OVERFLOW) rc = d.readStream(s, buffs, buf.size(), flags, t, kWaitUs);
  ASSERT_GT(rc, 0);
  rx().unplug();
  size_t samples = 0;
  int end = read_until_not_data(s, samples);
  while (end == SOAPY_SDR_OVERFLOW) end = read_until_not_data(s, samples);
  EXPECT_EQ(end, SOAPY_SDR_STREAM_ERROR);
  EXPECT_EQ(d.readStream(s, buffs, buf.size(), flags, t, 0), SOAPY_SDR_STREAM_ERROR);  // stays
  EXPECT_EQ(d.deactivateStream(s), 0);
  d.closeStream(s);
  SoapySDR::Device::unmake(dev_);
  dev_ = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Kinds, StreamTest, testing::Values("classic", "kestrel"),
                         [](const testing::TestParamInfo<const char*>& p) {
                           return std::string(p.param);
                         });

}  // namespace
