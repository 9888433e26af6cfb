// What the layer needs of one library: a thin adapter per receiver kind. A third kind of
// receiver is one more adapter file and one more entry in libraries().
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "receiver.h"

namespace norva::receivers {

// The layer's buffer callback: converted interleaved I/Q, called on the streaming thread.
using BufferCallback = void (*)(const float* iq, std::uint32_t samples, void* ctx);

// One open receiver of the adapter's kind; every call returns the library's code.
class Adapter {
 public:
  virtual ~Adapter() = default;

  virtual int board(BoardStrings& strings) = 0;
  virtual std::string library_version() const = 0;
  virtual int sample_rates(std::vector<double>& rates) = 0;
  virtual int set_frequency(double hz, double& actual) = 0;
  virtual int set_sample_rate(double hz, double& actual) = 0;
  virtual std::vector<double> bandwidths() const = 0;
  virtual int set_bandwidth(double hz, double& actual) = 0;
  virtual int bandwidth_after_rate_change(double before, double& actual) = 0;
  virtual int set_lna_level(unsigned level) = 0;
  virtual int set_vga_level(unsigned level) = 0;
  virtual int set_direct_sampling(unsigned mode) = 0;
  virtual int set_clock_source(int source) = 0;

  virtual std::uint32_t effective_buffer_length(std::uint32_t requested) const = 0;
  // The library's asynchronous read: blocks, calling `callback` for each buffer.
  virtual int read_async(BufferCallback callback, void* ctx, std::uint32_t buffers,
                         std::uint32_t samples_per_buffer) = 0;
  // The library's cancel, latched: a read still starting (or about to start) is cancelled as
  // soon as it runs. The request is kept until clear_cancel_latch, which the layer calls once
  // its read has returned and no cancel of its is still under way.
  virtual int cancel_async() = 0;
  virtual void clear_cancel_latch() {}

  // Frequency scanning by the receiver's firmware (kestrel only; the others answer
  // kNoScanning and send nothing).
  static constexpr int kNoScanning = -1;
  virtual int start_scan(const std::vector<std::uint64_t>& /*hz*/) { return kNoScanning; }
  virtual int stop_scan() { return kNoScanning; }
  // Inside the buffer callback: the list position of the buffer being delivered, -1 untagged.
  virtual int scan_position() { return -1; }

  virtual std::size_t firmware_dump_bytes() const = 0;
  // `verbose` makes the library print one message per block (the layer counts them).
  virtual int write_firmware(const char* path, int verbose) = 0;
  virtual int read_firmware(const char* path, int verbose) = 0;

  // The setters' code where the library reported success but a control transfer of the
  // setting failed (the libraries' setters do not always tell; their embedded builds note
  // every transfer): the transfer's libusb code is then last_transfer_failure().
  static constexpr int kTransferFailed = -1000;
  // The libusb code of the first failed control transfer of the last setting (0: none); once
  // a transfer found the receiver gone, LIBUSB_ERROR_NO_DEVICE for every later setting, also
  // one the library answers without a transfer (an unchanged value).
  int last_transfer_failure() const { return last_transfer_failure_; }

 protected:
  // The libusb code of the first control transfer of the adapter's library that failed on
  // the calling thread since the last call (0: none).
  virtual int take_transfer_failure() { return 0; }
  // Runs one library setter: its code, or kTransferFailed (above).
  template <class Call>
  int setting(Call call) {
    take_transfer_failure();  // what earlier calls on this thread left
    const int rc = call();
    return noted_setting(rc, take_transfer_failure());
  }

 private:
  int noted_setting(int rc, int failure);  // receiver.cpp

  std::atomic<int> last_transfer_failure_{0};
  std::atomic<bool> lost_{false};
};

// One library: how to count, list and open its receivers, and its texts for codes.
struct Library {
  Kind kind;
  const char* name;  // "libnorva", "libnorva_sdr": as its messages are labelled
  // The USB identity its receivers carry.
  std::uint16_t vendor, product, release;
  int (*count)();
  // The serial listing (see entries_from_listing); returns the receiver count.
  int (*list)(std::string& listing);
  std::unique_ptr<Adapter> (*open)(unsigned index, int& code);
  const char* (*error_name)(int code);
};

const Library& classic_library();
const Library& kestrel_library();
const Library& library_of(Kind kind);

}  // namespace norva::receivers
