// Frequency, sample rate, filter bandwidth, gain stages, clock source and device settings.
#include <SoapySDR/Constants.h>
#include <SoapySDR/Logger.hpp>
#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "dsp/rate_plan.h"
#include "library_text.h"
#include "norva_device.h"
#include "receivers/gain_model.h"
#include "receivers/setting_rules.h"

namespace norva::soapy {
namespace {

using receivers::kMaxLnaDb;
using receivers::kMaxOverallDb;
using receivers::kMaxVgaDb;
using receivers::kVgaStepDb;
using receivers::lna_db;
using receivers::vga_db;

const char* const kTuner = "RF";
const char* const kCorrection = "CORR";  // the reference's error in ppm, as other modules name it
constexpr double kMaxCorrectionPpm = 1000.0;  // the range offered (any sensible one is taken)
const char* const kLna = "LNA";
const char* const kVga = "VGA";
const char* const kDirectSampling = "direct_sampling";

void check_element(const std::string& name) {
  if (name != kTuner && name != kCorrection) {
    throw std::invalid_argument("no tuning element '" + name + "'; use RF or CORR");
  }
}

bool parse_bool(const std::string& key, const std::string& value) {
  if (value == "true" || value == "1") return true;
  if (value == "false" || value == "0") return false;
  throw std::invalid_argument(key + " takes true or false, not '" + value + "'");
}

std::string rate_list_text(const std::vector<double>& rates) {
  std::string text;
  for (double r : rates) text += (text.empty() ? "" : ", ") + hz_text(r);
  return text.empty() ? "none (firmware version not recognised)" : text;
}

}  // namespace

// Frequency

void NorvaDevice::tune(double frequency, double ppm) {
  // The kestrel firmware answers nothing: requests outside the tuning range stop here.
  const std::optional<double> corrected = receivers::frequency_to_tune(frequency, ppm);
  if (!corrected) {
    SoapySDR::logf(SOAPY_SDR_ERROR,
                   "Norva: %s%s is outside the receiver's range (%s to %s); %s stays",
                   hz_text(frequency).c_str(),
                   ppm != 0.0 ? (" corrected by " + std::to_string(ppm) + " ppm").c_str() : "",
                   hz_text(receivers::kMinFrequencyHz).c_str(),
                   hz_text(receivers::kMaxFrequencyHz).c_str(), hz_text(frequency_hz_).c_str());
    return;
  }
  // An unchanged request leaves the out-value alone (the classic library sends nothing).
  double tuned = *corrected;
  check("tuning", rx_->set_frequency(*corrected, tuned));
  frequency_hz_ = ppm == 0.0 ? tuned : tuned * (1.0 + ppm * 1e-6);
  ppm_ = ppm;
}

void NorvaDevice::setFrequency(const int direction, const size_t channel, const double frequency,
                               const SoapySDR::Kwargs&) {
  check_channel(direction, channel);
  std::lock_guard<std::mutex> lock(settings_mutex_);
  tune(frequency, ppm_);
}

void NorvaDevice::setFrequency(const int direction, const size_t channel, const std::string& name,
                               const double frequency, const SoapySDR::Kwargs& args) {
  check_element(name);
  if (name == kCorrection) {
    setFrequencyCorrection(direction, channel, frequency);
  } else {
    setFrequency(direction, channel, frequency, args);
  }
}

double NorvaDevice::getFrequency(const int direction, const size_t channel) const {
  check_channel(direction, channel);
  std::lock_guard<std::mutex> lock(settings_mutex_);
  return frequency_hz_;
}

double NorvaDevice::getFrequency(const int direction, const size_t channel,
                                 const std::string& name) const {
  check_element(name);
  if (name == kCorrection) return getFrequencyCorrection(direction, channel);
  return getFrequency(direction, channel);
}

std::vector<std::string> NorvaDevice::listFrequencies(const int direction,
                                                      const size_t channel) const {
  check_channel(direction, channel);
  return {kTuner, kCorrection};
}

SoapySDR::RangeList NorvaDevice::getFrequencyRange(const int direction,
                                                   const size_t channel) const {
  check_channel(direction, channel);
  return {SoapySDR::Range(receivers::kMinFrequencyHz, receivers::kMaxFrequencyHz)};
}

SoapySDR::RangeList NorvaDevice::getFrequencyRange(const int direction, const size_t channel,
                                                   const std::string& name) const {
  check_element(name);
  if (name == kCorrection) return {SoapySDR::Range(-kMaxCorrectionPpm, kMaxCorrectionPpm)};
  return getFrequencyRange(direction, channel);
}

// Sample rate: the receiver's own rates, and any whole rate from 225001 to 3200000 S/s as a
// channel: the receiver runs at its lowest rate of at least 2.5 times it and the stream
// carries one channel at the band's centre, filtered and resampled to exactly that rate by
// the channel code norva-tcp shares (dsp/). Any other request takes the nearest of the
// receiver's rates, as the tools do, and the log says which.

namespace {

// Channel rates listed beside the receiver's own, for hosts that offer a list: those rtl_tcp
// clients and SDR applications commonly use.
constexpr double kListedChannelRates[] = {250000,  1024000, 1536000, 1800000, 1920000,
                                          2048000, 2400000, 2560000, 2880000, 3200000};

bool is_receiver_rate(const std::vector<double>& rates, double rate) {
  return std::any_of(rates.begin(), rates.end(),
                     [&](double r) { return std::fabs(r - rate) <= 0.5; });
}

// The plan for `rate` as a channel: none when it is one of the receiver's own, not a whole
// channel rate, or no receiver rate is high enough.
std::optional<dsp::RatePlan> channel_plan(const std::vector<double>& rates, double rate) {
  if (!std::isfinite(rate) || is_receiver_rate(rates, rate)) return std::nullopt;
  const double whole = std::round(rate);
  if (std::fabs(whole - rate) > 1e-6 || whole < dsp::kMinClientRate ||
      whole > dsp::kMaxClientRate) {
    return std::nullopt;
  }
  return dsp::plan_rates(static_cast<std::uint32_t>(whole), rates);
}

}  // namespace

void NorvaDevice::setSampleRate(const int direction, const size_t channel, const double rate) {
  check_channel(direction, channel);
  std::lock_guard<std::mutex> lock(settings_mutex_);
  const std::vector<double> rates = rate_list();
  if (rates.empty() || !std::isfinite(rate)) {
    SoapySDR::logf(SOAPY_SDR_ERROR, "Norva: no sample rate for %s (offered: %s); %s stays",
                   hz_text(rate).c_str(), rate_list_text(rates).c_str(),
                   hz_text(sample_rate_hz_).c_str());
    return;
  }
  const std::optional<dsp::RatePlan> plan = channel_plan(rates, rate);
  double entry = plan ? plan->receiver_rate : receivers::nearest_rate(rates, rate);
  if (!plan && std::fabs(entry - rate) > 0.5) {
    SoapySDR::logf(SOAPY_SDR_WARNING,
                   "Norva: sample rate %s is not offered; the nearest, %s, is set (offered: %s "
                   "and 225001 to 3200000 S/s)",
                   hz_text(rate).c_str(), hz_text(entry).c_str(), rate_list_text(rates).c_str());
  }
  double set = entry;
  check("setting the sample rate", rx_->set_sample_rate(entry, set));
  double bandwidth = bandwidth_hz_;
  check("setting the filter", rx_->bandwidth_after_rate_change(bandwidth_hz_, bandwidth));
  receiver_rate_hz_ = set;
  channel_rate_ = plan ? plan->client_rate : 0;
  sample_rate_hz_ = plan ? plan->client_rate : set;
  bandwidth_hz_ = bandwidth;
  // An open stream delivers the new choice at once (a restart, when it changes).
  std::unique_lock<std::mutex> streams(stream_mutex_);
  if (stream_) {
    StreamUse use(*stream_);
    streams.unlock();
    if (use.entered()) use->set_channel(channel_choice());
  }
}

ChannelChoice NorvaDevice::channel_choice() const {
  return channel_rate_ != 0 ? ChannelChoice{receiver_rate_hz_, channel_rate_} : ChannelChoice{};
}

double NorvaDevice::getSampleRate(const int direction, const size_t channel) const {
  check_channel(direction, channel);
  std::lock_guard<std::mutex> lock(settings_mutex_);
  return sample_rate_hz_;
}

std::vector<double> NorvaDevice::listSampleRates(const int direction, const size_t channel) const {
  check_channel(direction, channel);
  std::lock_guard<std::mutex> lock(settings_mutex_);
  return offered_rates();
}

// A kestrel firmware the library cannot place has no rate table: an empty list.
std::vector<double> NorvaDevice::rate_list() const {
  std::vector<double> rates;
  if (rx_->sample_rates(rates) != 0) rates.clear();
  return rates;
}

// The receiver's rates as its table orders them, then the listed channel rates it can make,
// lowest first (a rate the receiver has itself is listed once, as its own).
std::vector<double> NorvaDevice::offered_rates() const {
  std::vector<double> rates = rate_list();
  const std::vector<double> own = rates;
  for (double r : kListedChannelRates) {
    if (channel_plan(own, r)) rates.push_back(r);
  }
  return rates;
}

SoapySDR::RangeList NorvaDevice::getSampleRateRange(const int direction,
                                                    const size_t channel) const {
  check_channel(direction, channel);
  std::lock_guard<std::mutex> lock(settings_mutex_);
  SoapySDR::RangeList ranges;
  const std::vector<double> own = rate_list();
  for (double r : own) ranges.emplace_back(r, r);
  // The channel rates, where the receiver has a rate high enough for the lowest of them.
  if (channel_plan(own, dsp::kMinClientRate)) {
    ranges.emplace_back(dsp::kMinClientRate, dsp::kMaxClientRate);
  }
  return ranges;
}

// Filter bandwidth: the classic receiver's filter list (nearest entry); the kestrel firmware
// takes any value. 0 selects the automatic filter that follows the rate.

void NorvaDevice::setBandwidth(const int direction, const size_t channel, const double bw) {
  check_channel(direction, channel);
  std::lock_guard<std::mutex> lock(settings_mutex_);
  if (!(bw >= 0.0 && std::isfinite(bw))) {
    SoapySDR::logf(SOAPY_SDR_ERROR,
                   "Norva: a bandwidth of %g Hz is not possible (0: automatic); %s stays", bw,
                   hz_text(bandwidth_hz_).c_str());
    return;
  }
  double set = bw;
  check("setting the filter", rx_->set_bandwidth(bw, set));
  bandwidth_hz_ = set;
}

double NorvaDevice::getBandwidth(const int direction, const size_t channel) const {
  check_channel(direction, channel);
  std::lock_guard<std::mutex> lock(settings_mutex_);
  return bandwidth_hz_;
}

std::vector<double> NorvaDevice::listBandwidths(const int direction, const size_t channel) const {
  check_channel(direction, channel);
  return rx_->bandwidths();
}

SoapySDR::RangeList NorvaDevice::getBandwidthRange(const int direction,
                                                   const size_t channel) const {
  check_channel(direction, channel);
  SoapySDR::RangeList ranges;
  const std::vector<double> list = rx_->bandwidths();
  if (!list.empty()) {
    for (double b : list) ranges.emplace_back(b, b);
    return ranges;
  }
  std::vector<double> rates;
  {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    rates = rate_list();
  }
  const double top = rates.empty() ? 0.0 : *std::max_element(rates.begin(), rates.end());
  return {SoapySDR::Range(0.0, top)};
}

// Gains in dB through the receiver layer's gain model: the two stages at the level nearest
// the request; the overall gain fills the LNA first. Every read gives the gain of the levels
// in effect.

std::vector<std::string> NorvaDevice::listGains(const int direction, const size_t channel) const {
  check_channel(direction, channel);
  return {kLna, kVga};
}

// The automatic gain mode is a digital AGC on the samples, the one norva-tcp offers for its
// clients' AGC switch: the gain stages stay where they were set.
bool NorvaDevice::hasGainMode(const int direction, const size_t channel) const {
  check_channel(direction, channel);
  return true;
}

void NorvaDevice::setGainMode(const int direction, const size_t channel, const bool automatic) {
  check_channel(direction, channel);
  if (automatic == agc_.enabled()) return;
  agc_.set_enabled(automatic);
  SoapySDR::logf(SOAPY_SDR_INFO, "Norva: digital AGC %s (the gain stages stay as set)",
                 automatic ? "on" : "off");
}

bool NorvaDevice::getGainMode(const int direction, const size_t channel) const {
  check_channel(direction, channel);
  return agc_.enabled();
}

void NorvaDevice::setGain(const int direction, const size_t channel, const double value) {
  check_channel(direction, channel);
  std::lock_guard<std::mutex> lock(settings_mutex_);
  check("setting the gain", rx_->set_overall_db(value));
  levels_ = rx_->levels();
}

void NorvaDevice::setGain(const int direction, const size_t channel, const std::string& name,
                          const double value) {
  check_channel(direction, channel);
  std::lock_guard<std::mutex> lock(settings_mutex_);
  if (name == kLna) {
    check("setting the LNA gain", rx_->set_lna_db(value));
    levels_ = rx_->levels();
  } else if (name == kVga) {
    check("setting the VGA gain", rx_->set_vga_db(value));
    levels_ = rx_->levels();
  } else {
    throw std::invalid_argument("no gain stage '" + name + "'; use LNA or VGA");
  }
}

double NorvaDevice::getGain(const int direction, const size_t channel) const {
  check_channel(direction, channel);
  std::lock_guard<std::mutex> lock(settings_mutex_);
  return receivers::overall_db(levels_);
}

double NorvaDevice::getGain(const int direction, const size_t channel,
                            const std::string& name) const {
  check_channel(direction, channel);
  std::lock_guard<std::mutex> lock(settings_mutex_);
  if (name == kLna) return lna_db(levels_.lna);
  if (name == kVga) return vga_db(levels_.vga);
  throw std::invalid_argument("no gain stage '" + name + "'; use LNA or VGA");
}

SoapySDR::Range NorvaDevice::getGainRange(const int direction, const size_t channel) const {
  check_channel(direction, channel);
  return SoapySDR::Range(0.0, kMaxOverallDb, 1.0);
}

// The LNA's settings (0, 17, 33 dB) have no common step: its range has none, and a request
// takes the nearest setting.
SoapySDR::Range NorvaDevice::getGainRange(const int direction, const size_t channel,
                                          const std::string& name) const {
  check_channel(direction, channel);
  if (name == kLna) return SoapySDR::Range(0.0, kMaxLnaDb);
  if (name == kVga) return SoapySDR::Range(0.0, kMaxVgaDb, kVgaStepDb);
  throw std::invalid_argument("no gain stage '" + name + "'; use LNA or VGA");
}

// Reference clock

std::vector<std::string> NorvaDevice::listClockSources() const { return {"internal", "external"}; }

void NorvaDevice::setClockSource(const std::string& source) {
  int code;
  if (source == "internal") {
    code = 0;
  } else if (source == "external") {
    code = 1;
  } else {
    throw std::invalid_argument("clock source '" + source +
                                "' does not exist; use internal or external");
  }
  std::lock_guard<std::mutex> lock(settings_mutex_);
  check("setting the clock source", rx_->set_clock_source(code));
  clock_source_ = source;
}

std::string NorvaDevice::getClockSource() const {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  return clock_source_;
}

// Device settings

SoapySDR::ArgInfoList NorvaDevice::getSettingInfo() const {
  SoapySDR::ArgInfo direct;
  direct.key = kDirectSampling;
  direct.name = "Direct sampling";
  direct.description = "Bypass the RF chain and sample the input directly (no DC removal)";
  direct.type = SoapySDR::ArgInfo::BOOL;
  direct.value = "false";
  return {direct};
}

void NorvaDevice::writeSetting(const std::string& key, const std::string& value) {
  if (key != kDirectSampling) throw std::invalid_argument("no setting '" + key + "'");
  const bool on = parse_bool(key, value);
  std::lock_guard<std::mutex> lock(settings_mutex_);
  check("setting direct sampling", rx_->set_direct_sampling(on ? 1u : 0u));
  direct_sampling_ = on;
}

std::string NorvaDevice::readSetting(const std::string& key) const {
  if (key != kDirectSampling) throw std::invalid_argument("no setting '" + key + "'");
  std::lock_guard<std::mutex> lock(settings_mutex_);
  return direct_sampling_ ? "true" : "false";
}

}  // namespace norva::soapy
