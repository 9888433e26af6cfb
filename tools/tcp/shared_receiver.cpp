#include "tools/tcp/shared_receiver.h"

namespace norva_tcp {

namespace {

class SharedReceiver final : public Receiver {
 public:
  explicit SharedReceiver(std::unique_ptr<norva::receivers::Receiver> rx) : rx_(std::move(rx)) {}

  const char* kind() const override { return norva::receivers::kind_name(rx_->kind()); }
  std::string describe() const override { return rx_->describe(); }
  std::vector<double> sample_rates() override {
    std::vector<double> rates;
    if (rx_->sample_rates(rates) != 0) rates.clear();
    return rates;
  }
  int set_sample_rate(double hz) override {
    double actual = 0;
    return rx_->set_sample_rate(hz, actual);
  }
  int set_frequency(double hz) override {
    double actual = 0;
    return rx_->set_frequency(hz, actual);
  }
  int set_gain(GainSetting gain) override {
    const int r = rx_->set_lna_level(gain.lna);
    return r != 0 ? r : rx_->set_vga_level(gain.vga);
  }
  int set_direct_sampling(std::uint32_t mode) override { return rx_->set_direct_sampling(mode); }
  int stream(const SampleSink& sink) override {
    norva::receivers::FunctionSink forward(sink);
    return rx_->stream(forward, {kStreamTransfers, kStreamTransferSamples});
  }
  void cancel() override { rx_->cancel(); }
  std::string error_name(int code) const override { return rx_->error_text(code); }

 private:
  std::unique_ptr<norva::receivers::Receiver> rx_;
};

}  // namespace

std::unique_ptr<Receiver> open_shared_receiver(const norva::receivers::Request& request,
                                               std::string& failure) {
  auto rx = norva::receivers::open_requested(request, failure);
  if (!rx) return nullptr;
  return std::make_unique<SharedReceiver>(std::move(rx));
}

}  // namespace norva_tcp
