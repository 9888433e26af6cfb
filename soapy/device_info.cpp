// The device's identity, its one RX channel and antenna, and the front-end corrections it
// does not offer (refused rather than ignored).
#include <SoapySDR/Constants.h>
#include <stdexcept>
#include <string>

#include "norva_device.h"

namespace norva::soapy {
namespace {

constexpr double kOpenFrequencyHz = 100e6;  // what both libraries' open leaves tuned
constexpr double kOpenRateHz = 25e6;
const char* const kAntenna = "RX";

}  // namespace

NorvaDevice::NorvaDevice(std::unique_ptr<receivers::Receiver> rx,
                         std::optional<receivers::UsbPlace> place)
    : rx_(std::move(rx)),
      place_(place),
      library_version_(rx_->library_version()),
      frequency_hz_(kOpenFrequencyHz),
      sample_rate_hz_(kOpenRateHz) {
  check("reading the board strings", rx_->board(board_));
  check("reading the filter", rx_->bandwidth_after_rate_change(0.0, bandwidth_hz_));
}

NorvaDevice::~NorvaDevice() = default;

void NorvaDevice::check_channel(int direction, size_t channel) {
  if (direction != SOAPY_SDR_RX) throw std::invalid_argument("norva receivers have no TX channel");
  if (channel != 0) throw std::invalid_argument("norva receivers have one RX channel, 0");
}

void NorvaDevice::check(const char* what, int code) const {
  if (code != 0) {
    throw std::runtime_error(std::string("Norva ") + receivers::kind_name(rx_->kind()) + ": " +
                             what + " failed: " + rx_->error_text(code));
  }
}

void NorvaDevice::check_answers() const {
  if (place_ && !receivers::still_attached(rx_->kind(), *place_)) {
    throw std::runtime_error(std::string("Norva ") + receivers::kind_name(rx_->kind()) +
                             ": the receiver is no longer attached (unplugged?); the setting did "
                             "not reach it");
  }
}

std::string NorvaDevice::getDriverKey() const { return "norva"; }

std::string NorvaDevice::getHardwareKey() const { return receivers::kind_name(rx_->kind()); }

SoapySDR::Kwargs NorvaDevice::getHardwareInfo() const {
  return {{"kind", receivers::kind_name(rx_->kind())}, {"serial", board_.serial},
          {"manufacturer", board_.manufacturer},       {"product", board_.product},
          {"hw_revision", board_.hw_revision},         {"fw_version", board_.fw_version},
          {"library_version", library_version_}};
}

size_t NorvaDevice::getNumChannels(const int direction) const {
  return direction == SOAPY_SDR_RX ? 1 : 0;
}

bool NorvaDevice::getFullDuplex(const int direction, const size_t channel) const {
  check_channel(direction, channel);
  return false;
}

std::vector<std::string> NorvaDevice::listAntennas(const int direction,
                                                   const size_t channel) const {
  check_channel(direction, channel);
  return {kAntenna};
}

void NorvaDevice::setAntenna(const int direction, const size_t channel, const std::string& name) {
  check_channel(direction, channel);
  if (name != kAntenna)
    throw std::invalid_argument("antenna '" + name + "' does not exist; use RX");
}

std::string NorvaDevice::getAntenna(const int direction, const size_t channel) const {
  check_channel(direction, channel);
  return kAntenna;
}

// The libraries remove the DC offset from every buffer, except in direct sampling.
bool NorvaDevice::hasDCOffsetMode(const int direction, const size_t channel) const {
  check_channel(direction, channel);
  return true;
}

void NorvaDevice::setDCOffsetMode(const int direction, const size_t channel, const bool automatic) {
  if (automatic != getDCOffsetMode(direction, channel)) {
    throw std::runtime_error(
        automatic ? "DC removal is off in direct sampling"
                  : "DC removal cannot be switched off (only direct sampling skips it)");
  }
}

bool NorvaDevice::getDCOffsetMode(const int direction, const size_t channel) const {
  check_channel(direction, channel);
  std::lock_guard<std::mutex> lock(settings_mutex_);
  return !direct_sampling_;
}

void NorvaDevice::setDCOffset(const int direction, const size_t channel,
                              const std::complex<double>&) {
  check_channel(direction, channel);
  throw std::runtime_error("no manual DC offset correction");
}

void NorvaDevice::setIQBalance(const int direction, const size_t channel,
                               const std::complex<double>&) {
  check_channel(direction, channel);
  throw std::runtime_error("no manual IQ balance correction");
}

void NorvaDevice::setFrequencyCorrection(const int direction, const size_t channel,
                                         const double value) {
  check_channel(direction, channel);
  if (value != 0.0) throw std::runtime_error("no frequency correction");
}

}  // namespace norva::soapy
