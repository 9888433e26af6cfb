// The SoapySDR device for one norva receiver (classic or kestrel), opened through the receiver
// layer (receivers/): one RX channel, the receiver's own rates and the channel rates made
// from them (dsp/channel.h), its filters and gain stages (in dB), its clock sources, and one
// stream at a time.
//
// Settings are kept here as they were last set (the libraries report few values back) under
// one lock, so a SoapyRemote server or an application may call from several threads.
// A host's controls never end it: a value the receiver cannot take gets the nearest it can
// (or the last good one stays), a correction it has no hardware for is made in software or
// skipped, and each such case is said in SoapySDR's log. Exceptions, as SoapySDR's own
// convention has them: std::invalid_argument for a channel, direction, element or stream
// format the device does not have, std::runtime_error for a failing library call (the
// receiver refused the setting or is gone).
#pragma once

#include <SoapySDR/Device.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dsp/digital_agc.h"
#include "receivers/receiver.h"
#include "receivers/usb_place.h"
#include "rx_stream.h"

namespace norva::soapy {

class NorvaDevice final : public SoapySDR::Device {
 public:
  // `place`: where the receiver was found at open, looked at again when a stream is
  // activated; without one (the bus could not be read) the receiver counts as attached.
  // A setting learns of a lost receiver from its own control transfers (receivers/).
  NorvaDevice(std::unique_ptr<receivers::Receiver> rx, std::optional<receivers::UsbPlace> place);
  ~NorvaDevice() override;

  // Identification and channels (device_info.cpp)
  std::string getDriverKey() const override;
  std::string getHardwareKey() const override;
  SoapySDR::Kwargs getHardwareInfo() const override;
  size_t getNumChannels(const int direction) const override;
  bool getFullDuplex(const int direction, const size_t channel) const override;
  std::vector<std::string> listAntennas(const int direction, const size_t channel) const override;
  void setAntenna(const int direction, const size_t channel, const std::string& name) override;
  std::string getAntenna(const int direction, const size_t channel) const override;
  bool hasDCOffsetMode(const int direction, const size_t channel) const override;
  void setDCOffsetMode(const int direction, const size_t channel, const bool automatic) override;
  bool getDCOffsetMode(const int direction, const size_t channel) const override;
  void setDCOffset(const int direction, const size_t channel,
                   const std::complex<double>& offset) override;
  void setIQBalance(const int direction, const size_t channel,
                    const std::complex<double>& balance) override;
  bool hasFrequencyCorrection(const int direction, const size_t channel) const override;
  void setFrequencyCorrection(const int direction, const size_t channel,
                              const double value) override;
  double getFrequencyCorrection(const int direction, const size_t channel) const override;

  // Frequency, rates, bandwidth, gains, clocking, settings (settings.cpp)
  void setFrequency(const int direction, const size_t channel, const double frequency,
                    const SoapySDR::Kwargs& args) override;
  void setFrequency(const int direction, const size_t channel, const std::string& name,
                    const double frequency, const SoapySDR::Kwargs& args) override;
  double getFrequency(const int direction, const size_t channel) const override;
  double getFrequency(const int direction, const size_t channel,
                      const std::string& name) const override;
  std::vector<std::string> listFrequencies(const int direction,
                                           const size_t channel) const override;
  SoapySDR::RangeList getFrequencyRange(const int direction, const size_t channel) const override;
  SoapySDR::RangeList getFrequencyRange(const int direction, const size_t channel,
                                        const std::string& name) const override;

  void setSampleRate(const int direction, const size_t channel, const double rate) override;
  double getSampleRate(const int direction, const size_t channel) const override;
  std::vector<double> listSampleRates(const int direction, const size_t channel) const override;
  SoapySDR::RangeList getSampleRateRange(const int direction, const size_t channel) const override;

  void setBandwidth(const int direction, const size_t channel, const double bw) override;
  double getBandwidth(const int direction, const size_t channel) const override;
  std::vector<double> listBandwidths(const int direction, const size_t channel) const override;
  SoapySDR::RangeList getBandwidthRange(const int direction, const size_t channel) const override;

  std::vector<std::string> listGains(const int direction, const size_t channel) const override;
  bool hasGainMode(const int direction, const size_t channel) const override;
  void setGainMode(const int direction, const size_t channel, const bool automatic) override;
  bool getGainMode(const int direction, const size_t channel) const override;
  void setGain(const int direction, const size_t channel, const double value) override;
  void setGain(const int direction, const size_t channel, const std::string& name,
               const double value) override;
  double getGain(const int direction, const size_t channel) const override;
  double getGain(const int direction, const size_t channel, const std::string& name) const override;
  SoapySDR::Range getGainRange(const int direction, const size_t channel) const override;
  SoapySDR::Range getGainRange(const int direction, const size_t channel,
                               const std::string& name) const override;

  std::vector<std::string> listClockSources() const override;
  void setClockSource(const std::string& source) override;
  std::string getClockSource() const override;

  SoapySDR::ArgInfoList getSettingInfo() const override;
  void writeSetting(const std::string& key, const std::string& value) override;
  std::string readSetting(const std::string& key) const override;

  // Streaming (streaming.cpp)
  std::vector<std::string> getStreamFormats(const int direction,
                                            const size_t channel) const override;
  std::string getNativeStreamFormat(const int direction, const size_t channel,
                                    double& fullScale) const override;
  SoapySDR::ArgInfoList getStreamArgsInfo(const int direction, const size_t channel) const override;
  SoapySDR::Stream* setupStream(const int direction, const std::string& format,
                                const std::vector<size_t>& channels,
                                const SoapySDR::Kwargs& args) override;
  void closeStream(SoapySDR::Stream* stream) override;
  size_t getStreamMTU(SoapySDR::Stream* stream) const override;
  int activateStream(SoapySDR::Stream* stream, const int flags, const long long timeNs,
                     const size_t numElems) override;
  int deactivateStream(SoapySDR::Stream* stream, const int flags, const long long timeNs) override;
  int readStream(SoapySDR::Stream* stream, void* const* buffs, const size_t numElems, int& flags,
                 long long& timeNs, const long timeoutUs) override;
  int readStreamStatus(SoapySDR::Stream* stream, size_t& chanMask, int& flags, long long& timeNs,
                       const long timeoutUs) override;
  size_t getNumDirectAccessBuffers(SoapySDR::Stream* stream) override;
  int getDirectAccessBufferAddrs(SoapySDR::Stream* stream, const size_t handle,
                                 void** buffs) override;
  int acquireReadBuffer(SoapySDR::Stream* stream, size_t& handle, const void** buffs, int& flags,
                        long long& timeNs, const long timeoutUs) override;
  void releaseReadBuffer(SoapySDR::Stream* stream, const size_t handle) override;

 private:
  // Throws unless the direction is RX and the channel 0.
  static void check_channel(int direction, size_t channel);
  // Throws std::runtime_error naming the library's code (or the failed control transfer, or
  // the lost receiver) unless `code` is 0.
  void check(const char* what, int code) const;
  // The receiver's rate list (settings_mutex_ held).
  std::vector<double> rate_list() const;
  // The receiver's rates and the channel rates listed beside them (settings_mutex_ held).
  std::vector<double> offered_rates() const;
  // What the stream delivers at the current rate (settings_mutex_ held).
  ChannelChoice channel_choice() const;
  // Tunes to `frequency` as the host sees it, through the correction `ppm` (settings_mutex_
  // held); outside the tuning range the last good frequency stays, said in the log.
  void tune(double frequency, double ppm);
  // Enters a call on the device's open stream; throws unless `stream` is that stream.
  // closeStream takes the stream away under stream_mutex_ before closing it, so a call
  // entered here always finds it alive.
  class StreamCall;

  // Declared first: destroyed last, after the stream that reads from it.
  std::unique_ptr<receivers::Receiver> rx_;
  const std::optional<receivers::UsbPlace> place_;
  receivers::BoardStrings board_;
  std::string library_version_;

  mutable std::mutex settings_mutex_;
  double frequency_hz_;      // as the host sees it: the tuned frequency with the correction undone
  double ppm_ = 0.0;         // the reference's error the tuning corrects for
  double sample_rate_hz_;    // as the host sees it: the receiver's, or the channel's rate
  double receiver_rate_hz_;  // the receiver's rate
  uint32_t channel_rate_ = 0;  // a channel rate made from the receiver's; 0: its own rate
  double bandwidth_hz_ = 0.0;
  receivers::GainLevels levels_;  // the levels that reached the receiver (both 0 after open)
  bool direct_sampling_ = false;
  std::string clock_source_ = "internal";
  // The automatic gain: a digital AGC on the stream's samples (the receivers have none).
  dsp::DigitalAgc agc_;

  mutable std::mutex stream_mutex_;
  std::unique_ptr<RxStream> stream_;
};

}  // namespace norva::soapy
