// Receiver over libnorva (the classic receiver).
#include "receiver_backends.h"

#include "norva.h"

#include <vector>

namespace norvatools {

namespace {

// The size firmware_dump_bytes reports for a classic receiver: 130 × 1024 = 133120 bytes.
constexpr size_t kClassicDumpBytes = 130 * 1024;

// Pairs the tool's handler with its context, because libnorva's callback carries a single context
// pointer and both must reach on_samples through it.
struct Forward {
  SampleHandler handler;
  void* ctx;
};

// Adapts libnorva's callback, which passes a non-const buffer, to SampleHandler: ctx is the
// Forward held by the receiver, and the call hands buffer and count straight on.
void on_samples(float* buf, uint32_t count, void* ctx) {
  auto* f = static_cast<Forward*>(ctx);
  f->handler(buf, count, f->ctx);
}

// Owns the libnorva handle from open until destruction, where it is closed; each operation passes
// the library's return code through unchanged.
class ClassicReceiver final : public Receiver {
 public:
  explicit ClassicReceiver(norva_dev_t* dev) : dev_(dev) {}
  ~ClassicReceiver() override { norva_rx_close(dev_); }

  Kind kind() const override { return Kind::kClassic; }
  std::string error_text(int code) const override { return classic_backend::error_text(code); }

  int board_info(BoardInfo& info) override {
    // The buffers start empty, so a field the call does not write comes out as an empty string in
    // BoardInfo.
    char hw[64] = "", fw[129] = "", manufacturer[64] = "", product[64] = "", serial[64] = "";
    const int rc = norva_rx_get_board_info(dev_, hw, fw, manufacturer, product, serial);
    // Filled whatever rc is, in BoardInfo's order (serial, manufacturer, product, hardware,
    // firmware); on failure the caller gets whatever was written, empty strings by default.
    info = {serial, manufacturer, product, hw, fw};
    return rc;
  }
  int sample_rates(std::vector<double>& rates) override {
    double table[16];
    unsigned count = 0;
    const int rc = norva_rx_get_samplerates(dev_, table, &count);
    // Copies the table only on success with a count that fits the 16 slots; a failure or a count
    // of, say, 20 leaves rates empty.
    rates.assign(table, table + (rc == 0 && count <= 16 ? count : 0));
    return rc;
  }
  int set_frequency(double hz, double& actual) override {
    // Preset to the request, so that actual still holds the request when the library does not
    // write it.
    actual = hz;
    return norva_rx_set_frequency(dev_, hz, &actual);
  }
  int set_sample_rate(double hz, double& actual) override {
    actual = hz;
    return norva_rx_set_samplerate(dev_, hz, &actual);
  }
  int set_bandwidth(double hz) override { return norva_rx_set_bandwidth(dev_, hz, nullptr); }
  int set_lna_gain(unsigned value) override { return norva_rx_set_lna_gain(dev_, value); }
  int set_direct_sampling(unsigned value) override {
    // Any nonzero value turns direct sampling on: the library takes only on or off, so 2 acts like
    // 1.
    return norva_rx_set_direct_sampling(dev_, value != 0);
  }
  int set_vga_gain(unsigned value) override { return norva_rx_set_vga_gain(dev_, value); }
  int read_async(SampleHandler handler, void* ctx, uint32_t buffers, uint32_t samples) override {
    // Stored in the object rather than on the stack, so its address stays valid for the whole
    // blocking read_async.
    forward_ = {handler, ctx};
    return norva_rx_read_async(dev_, on_samples, &forward_, buffers, samples);
  }
  int cancel_async() override { return norva_rx_cancel_async(dev_); }
  int write_firmware(const std::string& path, bool verbose) override {
    return norva_rx_write_firmware(dev_, path.c_str(), verbose ? 1 : 0);
  }
  int read_firmware(const std::string& path, bool verbose) override {
    return norva_rx_read_firmware(dev_, path.c_str(), verbose ? 1 : 0);
  }
  size_t firmware_dump_bytes() const override { return kClassicDumpBytes; }

 private:
  norva_dev_t* dev_;
  Forward forward_{};
};

}  // namespace

namespace classic_backend {

int count() { return norva_rx_get_device_count(); }

int list(std::string& serials) {
  const int n = norva_rx_get_device_count();
  // Room for 257 bytes per receiver for the count now plus eight more, plus a terminator, all
  // zeroed so the text ends even if nothing is written: two receivers give 10 × 257 + 1 = 2571
  // bytes.
  std::vector<char> text(static_cast<size_t>(n + 8) * 257 + 1, '\0');
  const int listed = norva_rx_list_devices(text.data());
  serials = text.data();
  return listed;
}

std::unique_ptr<Receiver> open(unsigned index, int& code) {
  norva_dev_t* dev = nullptr;
  // On failure the library's code is left in `code` and nullptr returned; dev is wrapped only
  // after a successful open.
  code = norva_rx_open(&dev, index);
  if (code != 0) return nullptr;
  return std::make_unique<ClassicReceiver>(dev);
}

std::string error_text(int code) {
  // Formats as "code (name)" with libnorva's own name for the code.
  return std::to_string(code) + " (" + norva_rx_error_name(code) + ")";
}

}  // namespace classic_backend

}  // namespace norvatools
