// The kestrel receiver through libnorva_sdr. Its firmware runs the RF chips: the library sends
// each setting as a command and reports no value back, so the values set are the ones sent.
#include <cmath>
#include <vector>

#include "adapter.h"
#include "norva_embedded.h"
#include "norva_sdr.h"

namespace norva::receivers {

namespace {

// The size firmware_dump_bytes reports for this receiver's firmware image: 192 KiB, that is 196608
// bytes.
constexpr std::size_t kDumpBytes = 192 * 1024;
constexpr double kAutoBandwidthFactor = 0.9;  // what norva_sdr_open sets
// Used when a request is below two units, that is below 8192.
constexpr std::uint32_t kDefaultBufferLength = 65536;
constexpr std::uint32_t kBufferUnit = 4096;  // the library sizes buffers in pairs of these

// Carries the layer's callback and its context through the library's single void* context;
// on_samples unpacks it again.
struct Forward {
  BufferCallback callback;
  void* ctx;
};

// The device argument is dropped: the layer's callback receives only the samples, the count and
// its own context.
void on_samples(float* buf, std::uint32_t count, norva_sdr_dev_t*, void* ctx) {
  auto* f = static_cast<Forward*>(ctx);
  f->callback(buf, count, f->ctx);
}

// Owns dev_ from open until destruction, which closes it. Setters run through setting() so that
// control-transfer failures surface, and report as actual the value they sent, since the library
// reports none back.
class KestrelAdapter final : public Adapter {
 public:
  explicit KestrelAdapter(norva_sdr_dev_t* dev) : dev_(dev) {}
  ~KestrelAdapter() override { norva_sdr_close(dev_); }

  int board(BoardStrings& s) override {
    char hw[64] = "", fw[129] = "", manufacturer[64] = "", product[64] = "", serial[64] = "";
    const int rc = norva_sdr_get_board_info(dev_, hw, fw, manufacturer, product, serial);
    s = {serial, manufacturer, product, hw, fw};
    return rc;
  }
  std::string library_version() const override {
    char text[64] = "";
    norva_sdr_get_api_info(text, nullptr);
    return text;
  }
  int sample_rates(std::vector<double>& rates) override {
    double table[16];
    int count = 0;
    const int rc = norva_sdr_get_samplerates(dev_, table, &count);
    // count is signed here, so a negative count is also rejected, leaving an empty list instead of
    // reading outside table.
    rates.assign(table, table + (rc == 0 && count >= 0 && count <= 16 ? count : 0));
    return rc;
  }
  int set_frequency(double hz, double& actual) override {
    actual = std::trunc(hz);  // sent as whole hertz
    return setting([&] { return norva_sdr_set_frequency(dev_, hz); });
  }
  int set_sample_rate(double hz, double& actual) override {
    // The requested rate is reported as set: nothing comes back from the library to compare it
    // with.
    actual = hz;
    return setting([&] { return norva_sdr_set_samplerate(dev_, hz); });
  }
  // No list of filter values is offered; set_bandwidth still takes any nonzero value, truncated to
  // whole hertz.
  std::vector<double> bandwidths() const override { return {}; }
  int set_bandwidth(double hz, double& actual) override {
    if (hz == 0.0) {
      // Reported as 0 because the firmware chooses the automatic value and the library does not
      // return it.
      actual = 0.0;
      return setting([&] { return norva_sdr_set_auto_bandwidth(dev_, kAutoBandwidthFactor); });
    }
    actual = std::trunc(hz);
    return setting([&] { return norva_sdr_set_bandwidth(dev_, hz); });
  }
  // The automatic factor follows the rate in the firmware; a fixed value stays.
  int bandwidth_after_rate_change(double before, double& actual) override {
    // Nothing is sent: the caller's last value, 0 for automatic or a fixed bandwidth, is handed
    // back unchanged.
    actual = before;
    return 0;
  }
  int set_lna_level(unsigned level) override {
    return setting([&] { return norva_sdr_set_lna_gain(dev_, level); });
  }
  int set_vga_level(unsigned level) override {
    return setting([&] { return norva_sdr_set_vga_gain(dev_, level); });
  }
  int set_direct_sampling(unsigned mode) override {
    // The mode is passed as it is, unlike the classic adapter, which reduces it to on or off.
    return setting([&] { return norva_sdr_set_direct_sampling(dev_, mode); });
  }
  int set_clock_source(int source) override {
    return setting([&] { return norva_sdr_set_clk_source(dev_, source); });
  }

  std::uint32_t effective_buffer_length(std::uint32_t requested) const override {
    if (requested < 2 * kBufferUnit) return kDefaultBufferLength;
    // Rounds down to an even number of units: for example, 13000 gives 3 units, made even as 2, so
    // 8192 samples.
    return ((requested / kBufferUnit) & ~1u) * kBufferUnit;
  }
  int read_async(BufferCallback callback, void* ctx, std::uint32_t buffers,
                 std::uint32_t samples) override {
    // forward_ is a member, so its address stays valid for the library for as long as the adapter
    // exists.
    forward_ = {callback, ctx};
    return norva_sdr_read_async(dev_, on_samples, &forward_, buffers, samples);
  }
  int cancel_async() override { return norva_sdr_embedded_latch_cancel(dev_); }
  void clear_cancel_latch() override { norva_sdr_embedded_clear_cancel_latch(dev_); }
  int start_scan(const std::vector<std::uint64_t>& hz) override {
    // The list length is narrowed to 32 bits; the positions scan_position later reports count into
    // this list.
    return norva_sdr_start_scan(dev_, hz.data(), static_cast<std::uint32_t>(hz.size()));
  }
  int stop_scan() override { return norva_sdr_stop_scan(dev_); }
  int scan_position() override { return norva_sdr_get_scan_index(dev_); }

  std::size_t firmware_dump_bytes() const override { return kDumpBytes; }
  int write_firmware(const char* path, int verbose) override {
    return norva_sdr_write_firmware(dev_, path, verbose);
  }
  int read_firmware(const char* path, int verbose) override {
    return norva_sdr_read_firmware(dev_, path, verbose);
  }

 private:
  // setting() calls this before and after each setter, so a failure is charged only to the setter
  // that caused it.
  int take_transfer_failure() override { return norva_sdr_embedded_take_transfer_failure(); }
  norva_sdr_dev_t* dev_;
  Forward forward_{};
};

int count() { return norva_sdr_get_device_count(); }

int list(std::string& listing) {
  // The kestrel listing appends to what the buffer holds: start empty.
  const int n = norva_sdr_get_device_count();
  // Sized for n + 16 receivers at 257 bytes each, plus a terminator; for example, 2 receivers give
  // 18 × 257 + 1 = 4627 bytes.
  std::vector<char> text(static_cast<std::size_t>(n + 16) * 257 + 1, '\0');
  const int listed = norva_sdr_list_devices(text.data());
  listing = text.data();
  // The library's count of listed receivers, which may differ from n if the bus changed between
  // the two calls.
  return listed;
}

std::unique_ptr<Adapter> open(unsigned index, int& code) {
  norva_sdr_dev_t* dev = nullptr;
  code = norva_sdr_open(&dev, index);
  // A non-OK code and a null handle both count as failure, so no adapter ever wraps a null device;
  // code keeps the library's result.
  if (code != NORVA_SDR_OK || dev == nullptr) return nullptr;
  return std::make_unique<KestrelAdapter>(dev);
}

}  // namespace

const Library& kestrel_library() {
  // A function-local static: built once on first use, with its fields in Library's declaration
  // order.
  static const Library library{Kind::kKestrel,
                               "libnorva_sdr",
                               NORVA_SDR_USB_VID,
                               NORVA_SDR_USB_PID,
                               NORVA_SDR_USB_BCD_KESTREL,
                               count,
                               list,
                               open,
                               norva_sdr_error_name};
  return library;
}

}  // namespace norva::receivers
