// The classic receiver through libnorva.
#include <algorithm>
#include <vector>

#include "adapter.h"
#include "norva.h"
#include "norva_embedded.h"

namespace norva::receivers {

namespace {

// The size firmware_dump_bytes reports for this receiver's firmware image: 130 KiB, that is 133120
// bytes.
constexpr std::size_t kDumpBytes = 130 * 1024;
constexpr double kOpenRateHz = kOpenSampleRateHz;  // what norva_rx_open leaves set
constexpr double kFilterShareOfRate = 0.8;         // the library aims its filters at 0.8 x rate
// effective_buffer_length uses this length for a request of 0 and otherwise rounds the request
// down to a multiple of kBufferGranule.
constexpr std::uint32_t kDefaultBufferLength = 262144;
constexpr std::uint32_t kBufferGranule = 128;

// Carries the layer's callback and its context through the library's single void* context;
// on_samples unpacks it again.
struct Forward {
  BufferCallback callback;
  void* ctx;
};

// Matches the library's callback signature and passes the library's buffer and count straight on
// to the layer's callback, without copying.
void on_samples(float* buf, std::uint32_t count, void* ctx) {
  auto* f = static_cast<Forward*>(ctx);
  f->callback(buf, count, f->ctx);
}

// Owns dev_ from open until destruction, which closes it. Every setter runs through setting(), so
// a control transfer that failed while the library still returned success comes back as
// kTransferFailed.
class ClassicAdapter final : public Adapter {
 public:
  explicit ClassicAdapter(norva_dev_t* dev) : dev_(dev) {}
  ~ClassicAdapter() override { norva_rx_close(dev_); }

  int board(BoardStrings& s) override {
    // The strings start empty and s is filled whatever rc is, so fields the library did not write
    // come through as empty strings.
    char hw[64] = "", fw[129] = "", manufacturer[64] = "", product[64] = "", serial[64] = "";
    const int rc = norva_rx_get_board_info(dev_, hw, fw, manufacturer, product, serial);
    s = {serial, manufacturer, product, hw, fw};
    return rc;
  }
  std::string library_version() const override {
    char text[64] = "";
    norva_rx_get_api_info(text, nullptr);
    return text;
  }
  int sample_rates(std::vector<double>& rates) override {
    double table[16];
    unsigned count = 0;
    const int rc = norva_rx_get_samplerates(dev_, table, &count);
    // A failed call or a count above 16 gives an empty list, so the copy never reads past the end
    // of table.
    rates.assign(table, table + (rc == 0 && count <= 16 ? count : 0));
    return rc;
  }
  int set_frequency(double hz, double& actual) override {
    actual = hz;  // an unchanged request leaves the out-value alone
    return setting([&] { return norva_rx_set_frequency(dev_, hz, &actual); });
  }
  int set_sample_rate(double hz, double& actual) override {
    actual = hz;
    const int rc = setting([&] { return norva_rx_set_samplerate(dev_, hz, &actual); });
    // Only a rate the library accepted is kept, because set_bandwidth(0) derives its target from
    // rate_hz_: for example, 10 MHz gives 8 MHz.
    if (rc == NORVA_OK) rate_hz_ = actual;
    return rc;
  }
  // Builds every coarse filter times every adjustment factor, then sorts the products and removes
  // duplicates, so products that coincide appear only once.
  std::vector<double> bandwidths() const override {
    std::vector<double> list;
    for (double coarse : norva_max2830_bws) {
      for (double factor : norva_max2830_adj) list.push_back(coarse * factor);
    }
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
  }
  int set_bandwidth(double hz, double& actual) override {
    // 0 asks for the automatic choice, which on this receiver is the rate's own filter.
    const double target = hz == 0.0 ? kFilterShareOfRate * rate_hz_ : hz;
    // The value is preset as in set_frequency, so actual still holds the target when the library
    // leaves it untouched.
    actual = target;
    return setting([&] { return norva_rx_set_bandwidth(dev_, target, &actual); });
  }
  int bandwidth_after_rate_change(double, double& actual) override {
    // Setting a rate also set the filter for it; asking again for the same target sends
    // nothing and tells what was set.
    return set_bandwidth(0.0, actual);
  }
  int set_lna_level(unsigned level) override {
    return setting([&] { return norva_rx_set_lna_gain(dev_, level); });
  }
  int set_vga_level(unsigned level) override {
    return setting([&] { return norva_rx_set_vga_gain(dev_, level); });
  }
  int set_direct_sampling(unsigned mode) override {
    // Any nonzero mode is sent as 1, because this library takes the mode only as on or off.
    return setting([&] { return norva_rx_set_direct_sampling(dev_, mode != 0 ? 1 : 0); });
  }
  int set_clock_source(int source) override {
    return setting([&] { return norva_rx_set_clk_source(dev_, source); });
  }

  std::uint32_t effective_buffer_length(std::uint32_t requested) const override {
    // For example, a request of 1000 becomes 896 (1000 & ~127).
    return requested == 0 ? kDefaultBufferLength : requested & ~(kBufferGranule - 1);
  }
  int read_async(BufferCallback callback, void* ctx, std::uint32_t buffers,
                 std::uint32_t samples) override {
    // forward_ is a member, so the context pointer handed to the library stays valid for as long
    // as the adapter exists, not just for this call's frame.
    forward_ = {callback, ctx};
    return norva_rx_read_async(dev_, on_samples, &forward_, buffers, samples);
  }
  int cancel_async() override { return norva_embedded_latch_cancel(dev_); }
  void clear_cancel_latch() override { norva_embedded_clear_cancel_latch(dev_); }

  std::size_t firmware_dump_bytes() const override { return kDumpBytes; }
  int write_firmware(const char* path, int verbose) override {
    return norva_rx_write_firmware(dev_, path, verbose);
  }
  int read_firmware(const char* path, int verbose) override {
    return norva_rx_read_firmware(dev_, path, verbose);
  }

 private:
  // setting() calls this before and after each setter, so a failure is charged only to the setter
  // that caused it.
  int take_transfer_failure() override { return norva_embedded_take_transfer_failure(); }
  norva_dev_t* dev_;
  // Starts at the rate norva_rx_open leaves set, so an automatic bandwidth requested before any
  // rate change still aims at 0.8 times a known rate.
  double rate_hz_ = kOpenRateHz;
  Forward forward_{};
};

int count() { return norva_rx_get_device_count(); }

int list(std::string& listing) {
  // Each receiver appends up to 255 characters and a blank; the margin covers receivers
  // attached between counting and listing.
  const int n = norva_rx_get_device_count();
  // Zero-filled so the buffer is a valid empty string; for example, 3 receivers give 19 × 257 + 1
  // = 4884 bytes.
  std::vector<char> text(static_cast<std::size_t>(n + 16) * 257 + 1, '\0');
  const int listed = norva_rx_list_devices(text.data());
  listing = text.data();
  // The library's own count of listed receivers, which may differ from n if receivers were
  // attached or removed between the two calls.
  return listed;
}

std::unique_ptr<Adapter> open(unsigned index, int& code) {
  norva_dev_t* dev = nullptr;
  code = norva_rx_open(&dev, index);
  // A non-OK code and a null handle both count as failure, so no adapter ever wraps a null device;
  // code keeps the library's result for the caller.
  if (code != NORVA_OK || dev == nullptr) return nullptr;
  return std::make_unique<ClassicAdapter>(dev);
}

}  // namespace

const Library& classic_library() {
  // A function-local static: built once on first use, with its fields in Library's declaration
  // order.
  static const Library library{Kind::kClassic,        "libnorva", NORVA_USB_VID, NORVA_USB_PID,
                               NORVA_USB_BCD_CLASSIC, count,      list,          open,
                               norva_rx_error_name};
  return library;
}

}  // namespace norva::receivers
