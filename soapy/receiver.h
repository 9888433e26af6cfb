// One opened receiver of either kind, as the SoapySDR device sees it: the calls of libnorva
// (classic) or libnorva_sdr (kestrel) behind one small interface. Listing and choosing a
// receiver, and the gains in dB, are the receiver layer's (receivers/). Each implementation owns
// its library record from open to destruction. Failures throw std::runtime_error (or
// std::invalid_argument for a value the receiver cannot take) naming the library's code; the
// SoapySDR layer passes them on to the application, which is SoapySDR's convention.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace norva::soapy {

struct BoardStrings {
  std::string hw_revision;
  std::string fw_version;  // firmware version and build, as the library reports them
  std::string manufacturer;
  std::string product;
  std::string serial;
};

// Receives the library's converted buffers on the reader thread: interleaved float I/Q,
// `samples` complex samples, valid only during the call.
class SampleSink {
 public:
  virtual void deliver(const float* iq, uint32_t samples) = 0;

 protected:
  ~SampleSink() = default;
};

// The receivers' tuning range (the classic band plan; the kestrel firmware covers the same).
inline constexpr double kMinFrequencyHz = 50e6;
inline constexpr double kMaxFrequencyHz = 6900e6;

class Receiver {
 public:
  virtual ~Receiver() = default;

  virtual std::string kind() const = 0;
  virtual BoardStrings board() const = 0;
  virtual std::string library_version() const = 0;

  // Tunes; returns the frequency actually tuned. Throws for a frequency out of range.
  virtual double tune(double hz) = 0;
  // The receiver's own rate list, in its order.
  virtual std::vector<double> sample_rates() const = 0;
  // Sets one rate of that list (the caller checked it); returns the rate set.
  virtual double set_sample_rate(double hz) = 0;
  // Filter bandwidths the receiver can set (empty when any value goes).
  virtual std::vector<double> bandwidths() const = 0;
  // Sets the filter; returns the bandwidth set (0: automatic, following the rate).
  virtual double set_bandwidth(double hz) = 0;
  // After a rate change: the bandwidth now in effect.
  virtual double bandwidth_after_rate_change(double current) = 0;
  virtual void set_lna_level(unsigned level) = 0;
  virtual void set_vga_level(unsigned level) = 0;
  virtual void set_direct_sampling(bool on) = 0;
  // 0: internal reference, 1: external.
  virtual void set_clock_source(int source) = 0;
  // Whether the receiver still answers a request. The libraries' setters report success
  // whether or not their requests went through, so this is how a lost receiver shows.
  virtual bool answers() = 0;

  // Streaming through the library's asynchronous read.
  // The buffer length (complex samples) the library will really use for a request (0:
  // the library's default).
  virtual uint32_t effective_buffer_length(uint32_t requested) const = 0;
  // Blocks in the library's asynchronous read until it is cancelled or the stream fails;
  // returns the library's result.
  virtual int read_async(SampleSink& sink, uint32_t buffer_count, uint32_t buffer_length) = 0;
  // Asks a running read to end (no effect while it is still starting or already idle).
  virtual void cancel_async() = 0;
  virtual std::string error_name(int code) const = 0;
};

// Open receiver number `index` of a kind; throw std::runtime_error when that fails.
std::unique_ptr<Receiver> open_classic(uint32_t index);
std::unique_ptr<Receiver> open_kestrel(uint32_t index);

}  // namespace norva::soapy
