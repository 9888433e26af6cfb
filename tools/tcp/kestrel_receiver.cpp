/*
 * Adapts a norva_sdr library device to the Receiver interface. Each setting override forwards to
 * the matching library call and returns its code. The object owns the device handle and closes it
 * when destroyed. stream() runs the library's asynchronous read with the sink's address as its
 * context, and the static deliver() casts that context back to call the sink with each float I/Q
 * block. cancel() asks the library to end that read.
 */
#include <norva_sdr.h>

#include "tools/tcp/library_receivers.h"

namespace norva_tcp {

namespace {

class KestrelReceiver final : public Receiver {
 public:
  explicit KestrelReceiver(norva_sdr_dev_t* dev) : dev_(dev) {}
  ~KestrelReceiver() override { norva_sdr_close(dev_); }

  const char* kind() const override { return "kestrel"; }

  std::vector<double> sample_rates() override {
    std::vector<double> rates(16);  // the larger table holds 11
    int count = 0;
    // A failing call or a negative count gives an empty list.
    if (norva_sdr_get_samplerates(dev_, rates.data(), &count) != 0 || count < 0) count = 0;
    rates.resize(static_cast<std::size_t>(count));
    return rates;
  }
  int set_sample_rate(double hz) override { return norva_sdr_set_samplerate(dev_, hz); }
  int set_frequency(double hz) override { return norva_sdr_set_frequency(dev_, hz); }
  int set_gain(GainSetting gain) override {
    int r = norva_sdr_set_lna_gain(dev_, gain.lna);
    // The VGA is set only when the LNA succeeded; otherwise the LNA's code is returned.
    return r ? r : norva_sdr_set_vga_gain(dev_, gain.vga);
  }
  int set_direct_sampling(std::uint32_t mode) override {
    return norva_sdr_set_direct_sampling(dev_, mode);
  }
  int stream(const SampleSink& sink) override {
    return norva_sdr_read_async(dev_, &KestrelReceiver::deliver, const_cast<SampleSink*>(&sink),
                                0, 0);
  }
  void cancel() override { norva_sdr_cancel_async(dev_); }
  std::string error_name(int code) const override { return norva_sdr_error_name(code); }

 private:
  // Only the sink's address travels through the library, so the sink has to outlive the read that
  // stream() started.
  static void deliver(float* iq, std::uint32_t count, norva_sdr_dev_t*, void* ctx) {
    (*static_cast<const SampleSink*>(ctx))(iq, count);
  }
  norva_sdr_dev_t* dev_;
};

}  // namespace

std::unique_ptr<Receiver> kestrel_receiver(norva_sdr_dev* dev) {
  return std::make_unique<KestrelReceiver>(dev);
}

}  // namespace norva_tcp
