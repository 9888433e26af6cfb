// The kestrel receiver through libnorva_sdr's public interface. Its firmware runs the RF
// chips: the library sends each setting as a command and reports no value back, so the
// values set are the ones sent.
#include <cmath>
#include <stdexcept>
#include <string>

#include "library_text.h"
#include "norva_sdr.h"
#include "receiver.h"

namespace norva::soapy {
namespace {

constexpr double kAutoBandwidthFactor = 0.9;  // what norva_sdr_open sets
constexpr uint32_t kDefaultBufferLength = 65536;
constexpr uint32_t kBufferUnit = 4096;  // the library sizes buffers in pairs of these

void kestrel_callback(float* buf, uint32_t samples, norva_sdr_dev_t*, void* ctx) {
  static_cast<SampleSink*>(ctx)->deliver(buf, samples);
}

class KestrelReceiver final : public Receiver {
 public:
  explicit KestrelReceiver(norva_sdr_dev_t* dev) : dev_(dev) {}
  ~KestrelReceiver() override { norva_sdr_close(dev_); }

  std::string kind() const override { return "kestrel"; }

  BoardStrings board() const override {
    char hw[64] = {}, fw[129] = {}, manufacturer[64] = {}, product[64] = {}, serial[64] = {};
    check("norva_sdr_get_board_info",
          norva_sdr_get_board_info(dev_, hw, fw, manufacturer, product, serial));
    return {hw, fw, manufacturer, product, serial};
  }

  std::string library_version() const override {
    char lib[64] = {};
    norva_sdr_get_api_info(lib, nullptr);
    return trim_text(lib);
  }

  double tune(double hz) override {
    // The firmware answers nothing: keep requests to the tuning range here.
    if (!(hz >= kMinFrequencyHz && hz <= kMaxFrequencyHz)) {
      throw std::invalid_argument("frequency " + hz_text(hz) + " is outside the receiver's range");
    }
    check("norva_sdr_set_frequency", norva_sdr_set_frequency(dev_, hz));
    return std::trunc(hz);  // sent as whole hertz
  }

  std::vector<double> sample_rates() const override {
    double rates[11] = {};
    int count = 0;
    const int rc = norva_sdr_get_samplerates(dev_, rates, &count);
    if (rc == NORVA_SDR_ERR_UNSUPPORTED) return {};  // firmware the library cannot place
    check("norva_sdr_get_samplerates", rc);
    return {rates, rates + (count < 0 ? 0 : count > 11 ? 11 : count)};
  }

  double set_sample_rate(double hz) override {
    check("norva_sdr_set_samplerate", norva_sdr_set_samplerate(dev_, hz));
    return hz;
  }

  std::vector<double> bandwidths() const override { return {}; }

  double set_bandwidth(double hz) override {
    if (hz == 0.0) {
      check("norva_sdr_set_auto_bandwidth",
            norva_sdr_set_auto_bandwidth(dev_, kAutoBandwidthFactor));
      return 0.0;
    }
    check("norva_sdr_set_bandwidth", norva_sdr_set_bandwidth(dev_, hz));
    return std::trunc(hz);
  }

  // The automatic factor follows the rate in the firmware; a fixed value stays.
  double bandwidth_after_rate_change(double current) override { return current; }

  void set_lna_level(unsigned level) override {
    check("norva_sdr_set_lna_gain", norva_sdr_set_lna_gain(dev_, level));
  }
  void set_vga_level(unsigned level) override {
    check("norva_sdr_set_vga_gain", norva_sdr_set_vga_gain(dev_, level));
  }
  void set_direct_sampling(bool on) override {
    check("norva_sdr_set_direct_sampling", norva_sdr_set_direct_sampling(dev_, on ? 1u : 0u));
  }
  void set_clock_source(int source) override {
    check("norva_sdr_set_clk_source", norva_sdr_set_clk_source(dev_, source));
  }

  // Reading a byte of the user storage changes nothing on the board.
  bool answers() override {
    uint8_t byte = 0;
    return norva_sdr_read_user(dev_, &byte, 1) == NORVA_SDR_OK;
  }

  uint32_t effective_buffer_length(uint32_t requested) const override {
    if (requested < 2 * kBufferUnit) return kDefaultBufferLength;
    return ((requested / kBufferUnit) & ~1u) * kBufferUnit;
  }

  int read_async(SampleSink& sink, uint32_t buffer_count, uint32_t buffer_length) override {
    return norva_sdr_read_async(dev_, kestrel_callback, &sink, buffer_count, buffer_length);
  }

  void cancel_async() override { norva_sdr_cancel_async(dev_); }

  std::string error_name(int code) const override {
    const char* name = norva_sdr_error_name(code);
    return name != nullptr ? name : "unknown";
  }

 private:
  void check(const char* call, int rc) const {
    if (rc != NORVA_SDR_OK) throw_library_error(call, rc, error_name(rc));
  }

  norva_sdr_dev_t* dev_;
};

}  // namespace

std::unique_ptr<Receiver> open_kestrel(uint32_t index) {
  norva_sdr_dev_t* dev = nullptr;
  const int rc = norva_sdr_open(&dev, index);
  if (rc != NORVA_SDR_OK || dev == nullptr) {
    const char* name = norva_sdr_error_name(rc);
    throw_library_error("norva_sdr_open", rc, name != nullptr ? name : "unknown");
  }
  return std::make_unique<KestrelReceiver>(dev);
}

}  // namespace norva::soapy
