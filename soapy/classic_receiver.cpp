// The classic receiver through libnorva's public interface.
#include <algorithm>
#include <stdexcept>
#include <string>

#include "library_text.h"
#include "norva.h"
#include "receiver.h"

namespace norva::soapy {
namespace {

// Matches what open leaves set, so an automatic bandwidth asked for before any set_sample_rate
// targets 0.8 × 25 MHz = 20 MHz.
constexpr double kOpenRateHz = 25e6;        // what norva_rx_open leaves set
constexpr double kFilterShareOfRate = 0.8;  // the library aims its filters at 0.8 x rate
// A requested length of 0 gets this default; other lengths are cut down to a multiple of
// kBufferGranule, never below it.
constexpr uint32_t kDefaultBufferLength = 262144;
constexpr uint32_t kBufferGranule = 128;

// Runs for each buffer the library fills; the context is the SampleSink given to read_async, so
// that sink must outlive the stream.
void classic_callback(float* buf, uint32_t samples, void* ctx) {
  static_cast<SampleSink*>(ctx)->deliver(buf, samples);
}

class ClassicReceiver final : public Receiver {
 public:
  // Takes the handle from open_classic and closes it once, in the destructor.
  explicit ClassicReceiver(norva_dev_t* dev) : dev_(dev) {}
  ~ClassicReceiver() override { norva_rx_close(dev_); }

  std::string kind() const override { return "classic"; }

  BoardStrings board() const override {
    // The buffers start zeroed, so a field the library leaves unwritten reads as an empty string.
    char hw[64] = {}, fw[129] = {}, manufacturer[64] = {}, product[64] = {}, serial[64] = {};
    check("norva_rx_get_board_info",
          norva_rx_get_board_info(dev_, hw, fw, manufacturer, product, serial));
    return {hw, fw, manufacturer, product, serial};
  }

  std::string library_version() const override {
    char lib[64] = {};
    norva_rx_get_api_info(lib, nullptr);
    return trim_text(lib);
  }

  double tune(double hz) override {
    double tuned = hz;  // an unchanged request leaves the out-value alone
    const int rc = norva_rx_set_frequency(dev_, hz, &tuned);
    // The library's unsupported code here means the frequency is outside the band, so it is
    // reported as a bad argument rather than a library failure.
    if (rc == NORVA_ERR_UNSUPPORTED) {
      throw std::invalid_argument("frequency " + hz_text(hz) + " is outside the receiver's range");
    }
    check("norva_rx_set_frequency", rc);
    return tuned;
  }

  std::vector<double> sample_rates() const override {
    double rates[10] = {};
    unsigned int count = 0;
    check("norva_rx_get_samplerates", norva_rx_get_samplerates(dev_, rates, &count));
    // The count is clamped to the array's 10 slots, so a larger reported count cannot read past
    // it.
    return {rates, rates + std::min<unsigned int>(count, 10)};
  }

  double set_sample_rate(double hz) override {
    double set = hz;
    check("norva_rx_set_samplerate", norva_rx_set_samplerate(dev_, hz, &set));
    // Kept from the library's out-value rather than the request, because the automatic bandwidth
    // is derived from it.
    rate_hz_ = set;
    return set;
  }

  std::vector<double> bandwidths() const override {
    std::vector<double> list;
    // Every coarse width is multiplied by every fine factor, then the list is sorted and repeated
    // products are dropped.
    for (double coarse : norva_max2830_bws) {
      for (double factor : norva_max2830_adj) list.push_back(coarse * factor);
    }
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
  }

  double set_bandwidth(double hz) override {
    // 0 asks for the automatic choice, which on this receiver is the rate's own filter.
    const double target = hz == 0.0 ? kFilterShareOfRate * rate_hz_ : hz;
    double set = target;
    check("norva_rx_set_bandwidth", norva_rx_set_bandwidth(dev_, target, &set));
    return set;
  }

  double bandwidth_after_rate_change(double) override {
    // Setting a rate also set the filter for it; asking again for the same target sends
    // nothing and tells what was set.
    return set_bandwidth(0.0);
  }

  void set_lna_level(unsigned level) override {
    check("norva_rx_set_lna_gain", norva_rx_set_lna_gain(dev_, level));
  }
  void set_vga_level(unsigned level) override {
    check("norva_rx_set_vga_gain", norva_rx_set_vga_gain(dev_, level));
  }
  void set_direct_sampling(bool on) override {
    check("norva_rx_set_direct_sampling", norva_rx_set_direct_sampling(dev_, on ? 1 : 0));
  }
  void set_clock_source(int source) override {
    check("norva_rx_set_clk_source", norva_rx_set_clk_source(dev_, source));
  }

  // Reading a synthesizer register changes nothing on the board.
  bool answers() override {
    uint16_t value = 0;
    // Only the return code counts; the register value is ignored.
    return norva_rffc507x_read_reg(dev_, 0, &value) == NORVA_OK;
  }

  uint32_t effective_buffer_length(uint32_t requested) const override {
    if (requested == 0) return kDefaultBufferLength;
    // Rounds down to a multiple of 128, with 128 as the floor: 1000 gives 896, and 100 gives 128.
    return std::max(kBufferGranule, requested & ~(kBufferGranule - 1));
  }

  int read_async(SampleSink& sink, uint32_t buffer_count, uint32_t buffer_length) override {
    return norva_rx_read_async(dev_, classic_callback, &sink, buffer_count, buffer_length);
  }

  void cancel_async() override { norva_rx_cancel_async(dev_); }

  std::string error_name(int code) const override {
    const char* name = norva_rx_error_name(code);
    // Falls back to "unknown" when the library has no name for the code.
    return name != nullptr ? name : "unknown";
  }

 private:
  void check(const char* call, int rc) const {
    // Any code other than NORVA_OK throws, carrying the call name and the library's error name.
    if (rc != NORVA_OK) throw_library_error(call, rc, error_name(rc));
  }

  norva_dev_t* dev_;
  double rate_hz_ = kOpenRateHz;
};

}  // namespace

std::unique_ptr<Receiver> open_classic(uint32_t index) {
  norva_dev_t* dev = nullptr;
  const int rc = norva_rx_open(&dev, index);
  // A null handle with a success code also counts as a failure, so ClassicReceiver never holds
  // null.
  if (rc != NORVA_OK || dev == nullptr) {
    const char* name = norva_rx_error_name(rc);
    throw_library_error("norva_rx_open", rc, name != nullptr ? name : "unknown");
  }
  return std::make_unique<ClassicReceiver>(dev);
}

}  // namespace norva::soapy
