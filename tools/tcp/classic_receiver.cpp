/*
 * Adapts a norva_dev_t handle to the Receiver interface: each method forwards to a norva_rx_ call
 * and returns its code, and the object owns the handle, closing it when destroyed.
 */
#include <norva.h>

#include "tools/tcp/library_receivers.h"

namespace norva_tcp {

namespace {

class ClassicReceiver final : public Receiver {
 public:
  explicit ClassicReceiver(norva_dev_t* dev) : dev_(dev) {}
  ~ClassicReceiver() override { norva_rx_close(dev_); }

  const char* kind() const override { return "classic"; }

  std::vector<double> sample_rates() override {
    std::vector<double> rates(16);
    unsigned count = 0;
    // The first call, with no buffer, only reports the count, and the second fills that many; a
    // count of 0 returns an empty list.
    norva_rx_get_samplerates(dev_, nullptr, &count);
    rates.resize(count);
    if (count) norva_rx_get_samplerates(dev_, rates.data(), &count);
    return rates;
  }
  int set_sample_rate(double hz) override { return norva_rx_set_samplerate(dev_, hz, nullptr); }
  int set_frequency(double hz) override { return norva_rx_set_frequency(dev_, hz, nullptr); }
  int set_gain(GainSetting gain) override {
    int r = norva_rx_set_lna_gain(dev_, gain.lna);
    // VGA gain is set only when the LNA gain succeeded, so the first nonzero code is returned.
    return r ? r : norva_rx_set_vga_gain(dev_, gain.vga);
  }
  int set_direct_sampling(std::uint32_t mode) override {
    // Any nonzero mode is passed as true.
    return norva_rx_set_direct_sampling(dev_, mode != 0);
  }
  int stream(const SampleSink& sink) override {
    // 16 transfers of 65536 samples (8 ms at 8 MS/s): a stream that restarts for a setting
    // delivers again soon.
    return norva_rx_read_async(dev_, &ClassicReceiver::deliver, const_cast<SampleSink*>(&sink),
                               16, 65536);
  }
  void cancel() override { norva_rx_cancel_async(dev_); }
  std::string error_name(int code) const override { return norva_rx_error_name(code); }

 private:
  // A C callback cannot be a member function, so the sink's address travels as ctx and is cast
  // back here to call it.
  static void deliver(float* iq, std::uint32_t count, void* ctx) {
    (*static_cast<const SampleSink*>(ctx))(iq, count);
  }
  norva_dev_t* dev_;
};

}  // namespace

std::unique_ptr<Receiver> classic_receiver(norva_dev* dev) {
  return std::make_unique<ClassicReceiver>(dev);
}

}  // namespace norva_tcp
