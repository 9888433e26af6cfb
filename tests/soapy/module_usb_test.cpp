// The SoapySDR module loaded the way applications load it (SoapySDR's own loader, found
// through SOAPY_SDR_PLUGIN_PATH), against emulated receivers in this process: discovery,
// settings on the boards, refusals, and for both kinds the ring's overflow at the exact gap,
// direct buffer access, prompt deactivation while the read is still starting, and the loss
// of the receiver mid-stream.
#include <SoapySDR/Errors.h>
#include <SoapySDR/Formats.h>
#include <gtest/gtest.h>
#include <SoapySDR/Device.hpp>
#include <SoapySDR/Logger.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dsp/channel.h"
#include "usbemu/usbemu.h"

namespace {

constexpr long kWaitUs = 5'000'000;  // bounds every wait; the tests never reach it when passing
// Small buffers keep the ring cheap: 16384 samples = 64 KiB transfers.
const SoapySDR::Kwargs kSmallStream = {
    {"buffer_length", "16384"}, {"buffers", "4"}, {"ring_buffers", "2"}};

// SoapySDR's log while a test runs (the handler is a plain function: one log per process).
std::mutex log_mutex;
std::vector<std::string> log_lines;
void keep_log_line(const SoapySDRLogLevel level, const char* text) {
  std::lock_guard<std::mutex> lock(log_mutex);
  log_lines.push_back(std::to_string(level) + " " + text);
}

class ModuleTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("SOAPY_SDR_PLUGIN_PATH", NORVA_SOAPY_MODULE_DIR, 1);
    SoapySDR::registerLogHandler(keep_log_line);
    SoapySDR::setLogLevel(SOAPY_SDR_DEBUG);
  }
  static void TearDownTestSuite() { SoapySDR::registerLogHandler(nullptr); }

  // The lines logged since the last call.
  static std::vector<std::string> take_log() {
    std::lock_guard<std::mutex> lock(log_mutex);
    return std::exchange(log_lines, {});
  }
  static bool logged(const std::string& words) {
    for (const std::string& line : take_log()) {
      if (line.find(words) != std::string::npos) return true;
    }
    return false;
  }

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

// Only what the device does not have: elements, channels, directions, formats, settings.
TEST_F(ModuleTest, RefusesWhatTheReceiverDoesNotHave) {
  SoapySDR::Device& d = open("driver=norva,serial=CL0001");
  EXPECT_THROW(d.setGain(SOAPY_SDR_RX, 0, "MIX", 3), std::invalid_argument);
  EXPECT_THROW(d.setFrequency(SOAPY_SDR_RX, 0, "BB", 3), std::invalid_argument);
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
  EXPECT_EQ(d.getSampleRateRange(SOAPY_SDR_RX, 0).size(), 9u + 1);  // firmware 3's table, channels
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
}

// Every call GQRX (gr-osmosdr's SoapySDR source), CubicSDR and SDR++ make from their controls,
// with the values their controls can send: none throws (Qt and the hosts' GUI loops cannot
// carry an exception), and a value the receiver cannot take leaves it in a sound state.
TEST_P(StreamTest, NoHostControlThrows) {
  SoapySDR::Device& d = open_kind();
  const int rx = SOAPY_SDR_RX;
  const std::vector<double> rates = d.listSampleRates(rx, 0);
  ASSERT_FALSE(rates.empty());
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"identity",
       [&] {
         d.getDriverKey(), d.getHardwareKey(), d.getHardwareInfo();
         d.getNumChannels(rx), d.getFullDuplex(rx, 0), d.getChannelInfo(rx, 0);
       }},
      {"antenna",
       [&] {
         for (const std::string& a : d.listAntennas(rx, 0)) d.setAntenna(rx, 0, a);
         d.getAntenna(rx, 0);
       }},
      {"rates listed", [&] { d.getSampleRateRange(rx, 0), d.listSampleRates(rx, 0); }},
      {"each offered rate",
       [&] {
         for (double r : rates) d.setSampleRate(rx, 0, r);
       }},
      {"rates between and beyond",
       [&] {
         for (double r : {1e3, 0.0, -1.0, 2.4e6, 3.2e6, rates.front() + 1e3, 1e9}) {
           d.setSampleRate(rx, 0, r);
         }
       }},
      {"bandwidth",
       [&] {
         d.getBandwidthRange(rx, 0), d.listBandwidths(rx, 0);
         for (double b : {0.0, 1e6, 5e6, 1e12, -1.0}) d.setBandwidth(rx, 0, b);
         d.getBandwidth(rx, 0);
       }},
      {"gains",
       [&] {
         for (const std::string& g : d.listGains(rx, 0)) {
           const SoapySDR::Range r = d.getGainRange(rx, 0, g);
           for (double v : {r.minimum(), r.maximum(), r.maximum() + 10, -5.0}) {
             d.setGain(rx, 0, g, v);
           }
           d.getGain(rx, 0, g);
         }
         d.getGainRange(rx, 0);
         for (double v : {0.0, 33.3, 95.0, 200.0, -20.0}) d.setGain(rx, 0, v);
         d.getGain(rx, 0);
       }},
      {"gain mode",
       [&] {
         d.hasGainMode(rx, 0);
         d.setGainMode(rx, 0, true);
         d.getGainMode(rx, 0);
         d.setGainMode(rx, 0, false);
       }},
      {"frequency",
       [&] {
         d.getFrequencyRange(rx, 0), d.listFrequencies(rx, 0);
         for (const std::string& f : d.listFrequencies(rx, 0)) {
           d.getFrequencyRange(rx, 0, f), d.getFrequency(rx, 0, f);
         }
         d.setFrequency(rx, 0, 433.92e6);
         d.setFrequency(rx, 0, 100e6, {{"OFFSET", "0"}});
         d.setFrequency(rx, 0, "RF", 868e6);
         for (double f : {1.0, 10e6, 7e9, -1.0}) d.setFrequency(rx, 0, f);
         d.getFrequency(rx, 0);
       }},
      {"frequency correction",
       [&] {
         d.hasFrequencyCorrection(rx, 0);
         for (double ppm : {12.5, -40.0, -1e6, 1e6, 0.0}) d.setFrequencyCorrection(rx, 0, ppm);
         d.setFrequency(rx, 0, "CORR", 3);
         d.getFrequencyCorrection(rx, 0);
       }},
      {"front-end corrections",
       [&] {
         d.hasDCOffsetMode(rx, 0), d.hasDCOffset(rx, 0), d.hasIQBalance(rx, 0);
         d.setDCOffsetMode(rx, 0, false);
         d.setDCOffsetMode(rx, 0, true);
         d.getDCOffsetMode(rx, 0);
         d.setDCOffset(rx, 0, {0.01, -0.02});
         d.setIQBalance(rx, 0, {1.0, 0.1});
       }},
      {"sensors and settings",
       [&] {
         for (const std::string& k : d.listSensors()) d.readSensor(k);
         for (const std::string& k : d.listSensors(rx, 0)) d.readSensor(rx, 0, k);
         for (const SoapySDR::ArgInfo& a : d.getSettingInfo()) {
           d.writeSetting(a.key, a.value);
           d.readSetting(a.key);
         }
         d.getSettingInfo(rx, 0);
       }},
      {"clocks",
       [&] {
         for (const std::string& c : d.listClockSources()) d.setClockSource(c);
         d.getClockSource(), d.listTimeSources(), d.hasHardwareTime();
       }},
      {"stream setup",
       [&] {
         d.getStreamFormats(rx, 0), d.getStreamArgsInfo(rx, 0);
         double full_scale = 0;
         d.getNativeStreamFormat(rx, 0, full_scale);
         SoapySDR::Stream* s = d.setupStream(rx, SOAPY_SDR_CF32, {0}, kSmallStream);
         d.getStreamMTU(s);
         d.closeStream(s);
       }},
  };
  for (const auto& [what, call] : calls) EXPECT_NO_THROW(call()) << what;
}

// An open that fails names the cause as the tools do, not the library's last code.
class RefusedNodeTest : public ModuleTest {
 protected:
  void SetUp() override {
    usbemu::DeviceDesc refused = usbemu::kestrel_receiver("KE0002");
    refused.open_refused = true;
    bed_.add_device(refused);
  }
};

TEST_F(RefusedNodeTest, OpeningWithoutAccessNamesTheUdevRule) {
  try {
    SoapySDR::Device* d = SoapySDR::Device::make("driver=norva,kind=kestrel");
    SoapySDR::Device::unmake(d);
    FAIL() << "an open without access succeeded";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("access denied; install the udev rule norva-sdr.rules"),
              std::string::npos)
        << e.what();
  }
}

// Stream buffers: refused with the range beyond what the module serves, served at its
// documented bounds, never left hanging.
TEST_P(StreamTest, BufferLengthsAreServedWithinTheirBoundsAndRefusedBeyond) {
  SoapySDR::Device& d = open_kind();
  for (const char* length : {"1", "100", "4095", "1048577", "16777216"}) {
    try {
      d.closeStream(d.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {}, {{"buffer_length", length}}));
      ADD_FAILURE() << "buffer_length " << length << " was taken";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("1048576"), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(d.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {},
                             {{"buffer_length", "1048576"}, {"ring_buffers", "100"}}),
               std::invalid_argument);
  for (const char* length : {"4096", "1048576"}) {
    SoapySDR::Stream* s = d.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {},
                                        {{"buffer_length", length}, {"ring_buffers", "2"}});
    const size_t mtu = d.getStreamMTU(s);
    EXPECT_GT(mtu, 0u) << length;
    ASSERT_EQ(d.activateStream(s), 0);
    std::vector<std::complex<float>> buf(mtu);
    void* buffs[] = {buf.data()};
    int flags = 0;
    long long t = 0;
    EXPECT_GT(d.readStream(s, buffs, buf.size(), flags, t, kWaitUs), 0) << length;
    EXPECT_EQ(d.deactivateStream(s), 0);
    d.closeStream(s);
  }
}

// Each stop of a stream makes the libraries print their cancel diagnostics: debug level.
TEST_P(StreamTest, CancelDiagnosticsAreLoggedAtDebugLevel) {
  SoapySDR::Device& d = open_kind();
  SoapySDR::Stream* s = d.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {}, kSmallStream);
  take_log();
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(d.activateStream(s), 0);
    std::vector<std::complex<float>> buf(16384);
    void* buffs[] = {buf.data()};
    int flags = 0;
    long long t = 0;
    ASSERT_GT(d.readStream(s, buffs, buf.size(), flags, t, kWaitUs), 0);
    ASSERT_EQ(d.deactivateStream(s), 0);
  }
  d.closeStream(s);
  bool canceling_seen = false;
  for (const std::string& line : take_log()) {
    if (line.find("NORVA_CANCELING") == std::string::npos) continue;
    canceling_seen = true;
    EXPECT_EQ(line.rfind(std::to_string(SOAPY_SDR_DEBUG) + " ", 0), 0u) << line;
  }
  EXPECT_TRUE(canceling_seen);
}

TEST_P(StreamTest, ActivateAfterAnUnplugFails) {
  SoapySDR::Device& d = open_kind();
  SoapySDR::Stream* s = d.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {}, kSmallStream);
  rx().unplug();
  EXPECT_EQ(d.activateStream(s), SOAPY_SDR_STREAM_ERROR);
  d.closeStream(s);
}

// What the controls above do where the receiver has no such feature or value.
TEST_F(ModuleTest, HostControlsTakeTheNearestSoundSettingAndSaySo) {
  SoapySDR::Device& d = open("driver=norva,serial=KE0001");
  const int rx = SOAPY_SDR_RX;
  const std::vector<double> rates = d.listSampleRates(rx, 0);
  take_log();
  // A rate between the offered ones: the nearest, as the tools take it.
  d.setSampleRate(rx, 0, 11e6);
  EXPECT_EQ(d.getSampleRate(rx, 0), 10e6);
  EXPECT_EQ(kestrel_->kestrel().state().sample_rate_hz, 10000000u);
  EXPECT_TRUE(logged("nearest, 10000000 Hz"));
  d.setSampleRate(rx, 0, 64e6);  // firmware 4 only: the top of this table
  EXPECT_EQ(d.getSampleRate(rx, 0), *std::max_element(rates.begin(), rates.end()));

  // The correction moves the tuned frequency, as norva-tcp's does; the host's stays.
  d.setFrequency(rx, 0, 868.3e6);
  d.setFrequencyCorrection(rx, 0, 20.0);
  EXPECT_EQ(kestrel_->kestrel().state().frequency_hz, 868282634u);  // 868.3e6 / (1 + 20e-6)
  EXPECT_NEAR(d.getFrequency(rx, 0), 868.3e6, 1.0);
  EXPECT_EQ(d.getFrequency(rx, 0, "CORR"), 20.0);
  d.setFrequency(rx, 0, "CORR", -1e6);  // no sensible correction: the last one stays
  EXPECT_EQ(d.getFrequencyCorrection(rx, 0), 20.0);
  EXPECT_TRUE(logged("-1e+06 ppm is not possible"));
  d.setFrequency(rx, 0, 7e9);  // beyond the range: the last good frequency stays
  EXPECT_EQ(kestrel_->kestrel().state().frequency_hz, 868282634u);
  EXPECT_NEAR(d.getFrequency(rx, 0), 868.3e6, 1.0);
  EXPECT_TRUE(logged("outside the receiver's range"));

  // The automatic gain is the digital AGC; the gain stages stay where they were.
  d.setGain(rx, 0, 40);
  EXPECT_TRUE(d.hasGainMode(rx, 0));
  d.setGainMode(rx, 0, true);
  EXPECT_TRUE(d.getGainMode(rx, 0));
  EXPECT_TRUE(logged("digital AGC on"));
  EXPECT_EQ(d.getGain(rx, 0), 41);

  // DC removal cannot be switched off; IQ balance and a manual DC offset are skipped.
  EXPECT_TRUE(d.getDCOffsetMode(rx, 0));
  d.setDCOffsetMode(rx, 0, false);
  EXPECT_TRUE(d.getDCOffsetMode(rx, 0));
  EXPECT_TRUE(logged("DC removal stays on"));
  d.setIQBalance(rx, 0, {1.0, 0.1});
  EXPECT_TRUE(logged("no IQ balance correction"));
  d.setDCOffset(rx, 0, {0.1, 0.0});
  EXPECT_TRUE(logged("no manual DC offset correction"));
}

// With the automatic gain on, a stream's samples are levelled (-12 dBFS RMS) whatever the
// gain stages give; off, they come as the receiver gives them.
TEST_P(StreamTest, AutomaticGainLevelsTheStream) {
  SoapySDR::Device& d = open_kind();
  d.setGainMode(SOAPY_SDR_RX, 0, true);
  SoapySDR::Stream* s = d.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {}, kSmallStream);
  ASSERT_EQ(d.activateStream(s), 0);
  std::vector<std::complex<float>> buf(16384);
  void* buffs[] = {buf.data()};
  double power = 0;
  // The AGC settles within a few buffers (bandwidth 1e-3: a time constant of 1000 samples).
  for (int i = 0; i < 8;) {
    int flags = 0;
    long long t = 0;
    const int n = d.readStream(s, buffs, buf.size(), flags, t, kWaitUs);
    if (n == SOAPY_SDR_OVERFLOW) continue;  // a drop on a busy machine is no fault here
    ASSERT_GT(n, 0);
    ++i;
    power = 0;
    for (int k = n / 2; k < n; ++k) power += std::norm(buf[static_cast<size_t>(k)]);
    power /= n - n / 2;
  }
  EXPECT_NEAR(std::sqrt(power), 0.25, 0.05);
  d.deactivateStream(s);
  d.closeStream(s);
}

// A setting the receiver did not take (its transfer stalled, the receiver still attached) fails
// with libusb's code, and the value read back stays the last one that reached it.
TEST_P(StreamTest, AFailedFrequencyTransferIsReported) {
  SoapySDR::Device& d = open_kind();
  d.setFrequency(SOAPY_SDR_RX, 0, 433.92e6);
  rx().inject_fault(usbemu::Fault::stall(usbemu::FaultMatch::any()));
  try {
    d.setFrequency(SOAPY_SDR_RX, 0, 868.3e6);
    ADD_FAILURE() << "a stalled frequency transfer was taken as set";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("tuning failed"), std::string::npos) << e.what();
  }
  EXPECT_NEAR(d.getFrequency(SOAPY_SDR_RX, 0), 433.92e6, 10.0);
  d.setFrequency(SOAPY_SDR_RX, 0, 915e6);  // the receiver is still there
  EXPECT_NEAR(d.getFrequency(SOAPY_SDR_RX, 0), 915e6, 10.0);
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

// A channel rate: the receiver runs at its lowest rate of at least 2.5 times it (8 MS/s for
// both kinds) and the stream carries exactly that rate. Buffers are released one batch at a
// time: after each, the stream holds exactly the samples the shared channel code makes from
// that many receiver samples (which follow the rate's share of them), no more; a tone inside
// the channel comes out at its offset and level, one as strong beyond 0.6 x the rate at least
// 60 dB below it.
TEST_P(StreamTest, ChannelRatesAreDeliveredExactlyWithTheFilterGoals) {
  constexpr double kTuned = 100e6, kReceiverRate = 8e6;
  constexpr size_t kBuffer = 16384;
  for (const uint32_t rate : {250000u, 2400000u}) {
    SCOPED_TRACE(std::to_string(rate) + " S/s");
    const double inside = 0.24 * rate, beyond = -0.62 * rate;
    usbemu::SignalChoice scene(usbemu::SignalKind::kScene, 0.0);
    scene.tones = {{kTuned + inside, -20.0}, {kTuned + beyond, -20.0}};
    const bool classic = std::string(GetParam()) == "classic";
    usbemu::Device& device = rx();
    auto conditions = [&device, classic] {
      return classic ? device.classic().signal_conditions() : device.kestrel().signal_conditions();
    };
    auto source = usbemu::signal_source(scene, conditions, usbemu::SignalPacing::kAsFastAsPossible);
    device.set_bulk_source(classic ? source : device.kestrel().samples(source));
    device.set_bulk_pacing(usbemu::BulkPacing::hold());

    SoapySDR::Device& d = dev_ != nullptr ? *dev_ : open_kind();
    d.setFrequency(SOAPY_SDR_RX, 0, kTuned);
    const double tuned = d.getFrequency(SOAPY_SDR_RX, 0);
    d.setSampleRate(SOAPY_SDR_RX, 0, rate);
    EXPECT_EQ(d.getSampleRate(SOAPY_SDR_RX, 0), rate);
    EXPECT_EQ(conditions().rate_hz, kReceiverRate);
    SoapySDR::Stream* s = d.setupStream(
        SOAPY_SDR_RX, SOAPY_SDR_CF32, {},
        {{"buffer_length", std::to_string(kBuffer)}, {"buffers", "4"}, {"ring_buffers", "16"}});
    ASSERT_EQ(d.activateStream(s), 0);

    // What the channel code makes of each count of receiver buffers.
    norva::dsp::ChannelSplitter splitter(kReceiverRate);
    norva::dsp::Channel model(splitter, 0.0, rate);
    const std::vector<std::complex<float>> zeros(kBuffer);
    std::vector<std::complex<float>> scratch, out;
    size_t expected = 0;
    std::vector<std::complex<float>> buf(kBuffer);
    void* buffs[] = {buf.data()};
    for (int batch = 0; batch < 8; ++batch) {
      device.release_bulk(8);
      for (int b = 0; b < 8; ++b) {
        splitter.push(zeros);
        model.extract(scratch);
      }
      expected = scratch.size();
      while (out.size() < expected) {
        int flags = 0;
        long long t = 0;
        const int n = d.readStream(s, buffs, buf.size(), flags, t, kWaitUs);
        ASSERT_GT(n, 0) << "after " << out.size() << " of " << expected;
        out.insert(out.end(), buf.begin(), buf.begin() + n);
      }
      ASSERT_EQ(out.size(), expected);
    }
    const double in = 64.0 * kBuffer;
    EXPECT_NEAR(static_cast<double>(expected), in * rate / kReceiverRate,
                static_cast<double>(splitter.hop()) * rate / kReceiverRate + 64);
    EXPECT_EQ(d.deactivateStream(s), 0);
    d.closeStream(s);

    // The settled half: the tone inside at its offset and level (0.1: -20 dBFS), the rest
    // (the tone beyond, the noise) at least 60 dB below it.
    const std::span<const std::complex<float>> settled(out.data() + out.size() / 2,
                                                       out.size() - out.size() / 2);
    // The tone's offset from the frequency the synthesizers really give.
    const double cycles = (kTuned + inside - tuned) / rate;
    std::complex<double> a = 0;
    for (size_t n = 0; n < settled.size(); ++n)
      a += std::complex<double>(settled[n]) *
           std::polar(1.0, -2 * M_PI * std::fmod(cycles * static_cast<double>(n), 1.0));
    a /= static_cast<double>(settled.size());
    EXPECT_NEAR(20 * std::log10(std::abs(a)), -20.0, 0.5);
    double rest = 0;
    for (size_t n = 0; n < settled.size(); ++n)
      rest += std::norm(
          std::complex<double>(settled[n]) -
          a * std::polar(1.0, 2 * M_PI * std::fmod(cycles * static_cast<double>(n), 1.0)));
    rest = std::sqrt(rest / static_cast<double>(settled.size()));
    EXPECT_LE(20 * std::log10(rest / std::abs(a)), -60.0);
  }
}

// The channel rates are offered beside the receiver's own and read back as set; any other
// rate takes the nearest of the receiver's.
TEST_F(ModuleTest, ChannelRatesAreOfferedAndReadBack) {
  SoapySDR::Device& d = open("driver=norva,serial=KE0001");
  const SoapySDR::RangeList ranges = d.getSampleRateRange(SOAPY_SDR_RX, 0);
  ASSERT_FALSE(ranges.empty());
  EXPECT_EQ(ranges.back().minimum(), 225001.0);
  EXPECT_EQ(ranges.back().maximum(), 3200000.0);
  const std::vector<double> listed = d.listSampleRates(SOAPY_SDR_RX, 0);
  for (double r : {250000.0, 2400000.0, 3200000.0, 8e6, 50e6})
    EXPECT_NE(std::find(listed.begin(), listed.end(), r), listed.end()) << r;
  for (double r : {225001.0, 300001.0, 2400000.0, 3200000.0}) {
    d.setSampleRate(SOAPY_SDR_RX, 0, r);
    EXPECT_EQ(d.getSampleRate(SOAPY_SDR_RX, 0), r);
    EXPECT_EQ(kestrel_->kestrel().state().sample_rate_hz, 8000000u) << r;
  }
  d.setSampleRate(SOAPY_SDR_RX, 0, 225000.0);  // below the channel rates: the nearest own
  EXPECT_EQ(d.getSampleRate(SOAPY_SDR_RX, 0), 8e6);
  d.setSampleRate(SOAPY_SDR_RX, 0, 12.5e6);  // the receiver's own
  EXPECT_EQ(d.getSampleRate(SOAPY_SDR_RX, 0), 12.5e6);
  EXPECT_EQ(kestrel_->kestrel().state().sample_rate_hz, 12500000u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, StreamTest, testing::Values("classic", "kestrel"),
                         [](const testing::TestParamInfo<const char*>& p) {
                           return std::string(p.param);
                         });

}  // namespace
