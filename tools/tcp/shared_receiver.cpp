#include "tools/tcp/shared_receiver.h"

namespace norva_tcp {

namespace {

class SharedReceiver final : public Receiver {
 public:
  SharedReceiver(std::unique_ptr<norvatools::Receiver> rx, std::string description)
      : rx_(std::move(rx)), description_(std::move(description)) {}

  const char* kind() const override { return norvatools::kind_name(rx_->kind()); }
  std::string describe() const override { return description_; }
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
    int r = rx_->set_lna_gain(gain.lna);
    return r ? r : rx_->set_vga_gain(gain.vga);
  }
  int set_direct_sampling(std::uint32_t mode) override { return rx_->set_direct_sampling(mode); }
  int stream(const SampleSink& sink) override {
    return rx_->read_async(&SharedReceiver::deliver, const_cast<SampleSink*>(&sink),
                           kStreamTransfers, kStreamTransferSamples);
  }
  void cancel() override { rx_->cancel_async(); }
  std::string error_name(int code) const override { return rx_->error_text(code); }

 private:
  static void deliver(const float* iq, std::uint32_t count, void* ctx) {
    (*static_cast<const SampleSink*>(ctx))(iq, count);
  }
  std::unique_ptr<norvatools::Receiver> rx_;
  std::string description_;
};

}  // namespace

std::unique_ptr<Receiver> open_shared_receiver(
    const std::optional<norvatools::DeviceRequest>& request, std::string& failure) {
  norvatools::Failure f;
  auto selection = norvatools::select_receiver(request, f);
  if (!selection) {
    failure = f.message;
    return nullptr;
  }
  auto rx = norvatools::open_receiver(*selection, f);
  if (!rx) {
    failure = f.message;
    return nullptr;
  }
  return std::make_unique<SharedReceiver>(std::move(rx), norvatools::describe(*selection));
}

}  // namespace norva_tcp
