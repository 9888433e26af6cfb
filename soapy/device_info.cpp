// The device's identity, its one RX channel and antenna, and the front-end corrections: DC
// removal (always on but in direct sampling), IQ balance and a manual DC offset (none: logged
// and skipped), and the frequency correction (applied to the tuning).
#include <SoapySDR/Constants.h>
#include <SoapySDR/Logger.hpp>
#include <stdexcept>
#include <string>

#include "norva_device.h"
#include "receivers/adapter.h"
#include "receivers/setting_rules.h"

namespace norva::soapy {
namespace {

// The only antenna name this driver lists or accepts.
const char* const kAntenna = "RX";

}  // namespace

// Sets the cached frequency and both rates to what opening leaves, then reads the board strings
// and the current filter; if either read fails, check throws and the constructor does not
// complete.
NorvaDevice::NorvaDevice(std::unique_ptr<receivers::Receiver> rx,
                         std::optional<receivers::UsbPlace> place)
    : rx_(std::move(rx)),
      place_(place),
      library_version_(rx_->library_version()),
      frequency_hz_(receivers::kOpenFrequencyHz),
      sample_rate_hz_(receivers::kOpenSampleRateHz),
      receiver_rate_hz_(receivers::kOpenSampleRateHz) {
  check("reading the board strings", rx_->board(board_));
  check("reading the filter", rx_->bandwidth_after_rate_change(0.0, bandwidth_hz_));
}

NorvaDevice::~NorvaDevice() = default;

// Only RX channel 0 exists; any other direction or channel throws invalid_argument.
void NorvaDevice::check_channel(int direction, size_t channel) {
  if (direction != SOAPY_SDR_RX) throw std::invalid_argument("norva receivers have no TX channel");
  if (channel != 0) throw std::invalid_argument("norva receivers have one RX channel, 0");
}

// Zero means success. A transfer failure on a receiver that reports itself lost gives an unplugged
// message; any other code names the step and gives the library's text for the code.
void NorvaDevice::check(const char* what, int code) const {
  if (code == 0) return;
  const std::string device = std::string("Norva ") + receivers::kind_name(rx_->kind()) + ": ";
  if (code == receivers::Adapter::kTransferFailed && rx_->lost()) {
    throw std::runtime_error(device +
                             "the receiver is no longer attached (unplugged?); the setting did "
                             "not reach it");
  }
  throw std::runtime_error(device + what + " failed: " + rx_->error_text(code));
}

std::string NorvaDevice::getDriverKey() const { return "norva"; }

std::string NorvaDevice::getHardwareKey() const { return receivers::kind_name(rx_->kind()); }

SoapySDR::Kwargs NorvaDevice::getHardwareInfo() const {
  return {{"kind", receivers::kind_name(rx_->kind())}, {"serial", board_.serial},
          {"manufacturer", board_.manufacturer},       {"product", board_.product},
          {"hw_revision", board_.hw_revision},         {"fw_version", board_.fw_version},
          {"library_version", library_version_}};
}

// Unlike check_channel, a TX direction gets 0 here instead of an error.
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
  // Any name other than RX throws; choosing RX changes nothing.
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

// Nothing is set here, since the mode follows direct sampling alone; a request only warns when it
// differs from the current state, for example asking for off while sampling normally.
void NorvaDevice::setDCOffsetMode(const int direction, const size_t channel, const bool automatic) {
  if (automatic != getDCOffsetMode(direction, channel)) {
    SoapySDR::log(SOAPY_SDR_WARNING,
                  automatic ? "Norva: DC removal stays off in direct sampling"
                            : "Norva: DC removal stays on (only direct sampling skips it)");
  }
}

bool NorvaDevice::getDCOffsetMode(const int direction, const size_t channel) const {
  check_channel(direction, channel);
  std::lock_guard<std::mutex> lock(settings_mutex_);
  // DC removal is on exactly when direct sampling is off, and direct_sampling_ is read under the
  // settings lock.
  return !direct_sampling_;
}

void NorvaDevice::setDCOffset(const int direction, const size_t channel,
                              const std::complex<double>& offset) {
  check_channel(direction, channel);
  // After the channel check, the offset is only logged and dropped; nothing reaches the receiver.
  SoapySDR::logf(SOAPY_SDR_WARNING,
                 "Norva: no manual DC offset correction; %g%+gj skipped (DC removal is automatic)",
                 offset.real(), offset.imag());
}

void NorvaDevice::setIQBalance(const int direction, const size_t channel,
                               const std::complex<double>& balance) {
  check_channel(direction, channel);
  // Logged and dropped, like a manual DC offset.
  SoapySDR::logf(SOAPY_SDR_WARNING, "Norva: no IQ balance correction; %g%+gj skipped",
                 balance.real(), balance.imag());
}

// This is always true, because the correction is applied by retuning.
bool NorvaDevice::hasFrequencyCorrection(const int direction, const size_t channel) const {
  check_channel(direction, channel);
  return true;
}

// The tuned frequency is corrected, as norva-tcp corrects it; the host's frequency stays.
void NorvaDevice::setFrequencyCorrection(const int direction, const size_t channel,
                                         const double value) {
  check_channel(direction, channel);
  // A correction that leaves no positive frequency to tune is refused.
  if (!receivers::correction_possible(value)) {
    // The current value is read before the lock below is taken, because getFrequencyCorrection
    // locks settings_mutex_ itself, and locking it twice in one thread would deadlock.
    SoapySDR::logf(SOAPY_SDR_ERROR,
                   "Norva: a frequency correction of %g ppm is not possible; %g ppm stays", value,
                   getFrequencyCorrection(direction, channel));
    return;
  }
  std::lock_guard<std::mutex> lock(settings_mutex_);
  // The correction takes effect by retuning the held host frequency with it, while the settings
  // lock is held.
  tune(frequency_hz_, value);
}

double NorvaDevice::getFrequencyCorrection(const int direction, const size_t channel) const {
  check_channel(direction, channel);
  std::lock_guard<std::mutex> lock(settings_mutex_);
  // Read under the same settings lock as the other settings.
  return ppm_;
}

}  // namespace norva::soapy
