// The public face of an emulated device: forwards to Device::Impl.
#include "device_impl.h"

#include <cstdio>
#include <cstdlib>

namespace usbemu {

// Every accessor below dereferences impl_ without a null check, so a Device is only usable when
// built with a non-null Impl.
Device::Device(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Device::~Device() = default;

const DeviceDesc& Device::desc() const { return impl_->desc(); }
uint8_t Device::bus_number() const { return impl_->bus(); }
uint8_t Device::device_address() const { return impl_->address(); }
std::string Device::devnode() const { return impl_->devnode(); }

// Dereferences the descriptor's model pointer directly, so the descriptor must carry a model
// before this is called.
DeviceModel& Device::model() { return *impl_->desc().model; }

// A model of any other type ends the process with a message naming the device node instead of
// returning null, so a test fails where the wrong board was assumed.
ClassicBoard& Device::classic() {
  auto* board = dynamic_cast<ClassicBoard*>(impl_->desc().model.get());
  if (board == nullptr) {
    std::fprintf(stderr, "usbemu: device %s has no ClassicBoard model\n", devnode().c_str());
    std::abort();
  }
  return *board;
}

// Same downcast-or-abort check as classic(), for KestrelBoard.
KestrelBoard& Device::kestrel() {
  auto* board = dynamic_cast<KestrelBoard*>(impl_->desc().model.get());
  if (board == nullptr) {
    std::fprintf(stderr, "usbemu: device %s has no KestrelBoard model\n", devnode().c_str());
    std::abort();
  }
  return *board;
}

// Both logs come from one Impl::control_log: true keeps only vendor-type requests, false copies
// every record.
std::vector<ControlRecord> Device::control_log() const { return impl_->control_log(false); }
std::vector<ControlRecord> Device::vendor_log() const { return impl_->control_log(true); }
void Device::clear_log() { impl_->clear_log(); }
void Device::inject_fault(const Fault& fault) { impl_->inject_fault(fault); }
void Device::clear_faults() { impl_->clear_faults(); }

void Device::queue_bulk(BulkCompletion completion, std::vector<uint8_t> data) {
  impl_->queue_bulk(completion, std::move(data));
}
void Device::set_bulk_source(BulkSource source) { impl_->set_bulk_source(std::move(source)); }
void Device::set_bulk_pacing(BulkPacing pacing) { impl_->set_bulk_pacing(pacing); }
void Device::release_bulk(uint64_t count) { impl_->release_bulk(count); }
// Pausing also waits, unless called from the pacer thread, until any URB being filled is finished,
// so no delivery is in flight once it returns.
void Device::pause_bulk() { impl_->pause_bulk(true); }
void Device::resume_bulk() { impl_->pause_bulk(false); }
UrbCounts Device::bulk_counts() const { return impl_->bulk_counts(); }
UrbCounts Device::control_counts() const { return impl_->control_counts(); }

int Device::open_handles() const { return impl_->open_handles(); }
bool Device::interface_claimed() const { return impl_->interface_claimed(); }
void Device::unplug() { impl_->unplug(); }
bool Device::unplugged() const { return impl_->unplugged(); }

// pred runs without the device lock, so it may call other Device methods; the result is true as
// soon as pred holds, otherwise pred's value once timeout has passed.
bool Device::wait_until(const std::function<bool()>& pred,
                        std::chrono::milliseconds timeout) const {
  return impl_->wait_until(pred, timeout);
}

}  // namespace usbemu
