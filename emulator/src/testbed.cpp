// The emulated bus: one umockdev testbed per process and the table of its devices.
#include "descriptors.h"
#include "device_impl.h"
#include "open_refusal.h"
#include "testbed_owner.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace usbemu {

namespace {
// Creates one umockdev testbed, gives each added device the next free address on bus 1, registers
// its udev record, and keeps the devices in a mutex-guarded list. add_device builds the device
// under the lock through create_device, then informs its model, attaches it and applies any open
// refusal, and only then stores it. The destructor detaches every device before freeing the
// testbed. A TestbedOwner marks the root folder as in use while the testbed lives.
std::atomic<bool> testbed_exists{false};
constexpr uint8_t kBus = 1;
}  // namespace

class Testbed::Impl {
 public:
  UMockdevTestbed* testbed = nullptr;
  std::string root;
  std::unique_ptr<TestbedOwner> owner;
  mutable std::mutex mutex;
  std::vector<std::unique_ptr<Device>> devices;
  uint8_t next_address = 2;  // address 1 is the root hub's
};

Testbed::Testbed() : impl_(std::make_unique<Impl>()) {
  // exchange returns the old flag, so a second live Testbed aborts; the destructor clears it so a
  // later one may be built.
  if (testbed_exists.exchange(true)) {
    std::fprintf(stderr, "usbemu: only one Testbed per process\n");
    std::abort();
  }
  impl_->testbed = umockdev_testbed_new();
  gchar* root = umockdev_testbed_get_root_dir(impl_->testbed);
  impl_->root = root;
  g_free(root);
  impl_->owner = std::make_unique<TestbedOwner>(impl_->root);
}

Testbed::~Testbed() {
  // Devices are detached while the testbed object still exists, before the unref below frees it.
  for (auto& device : impl_->devices) device->impl().detach(impl_->testbed);
  g_object_unref(impl_->testbed);
  impl_->devices.clear();
  testbed_exists = false;
}

Device& Testbed::add_device(DeviceDesc desc) {
  std::unique_ptr<Device> device = create_device(std::move(desc));
  // The model learns its device before the emulation thread can call it (publication in
  // attach()), and outside the lock so that it may use the Testbed.
  device->model().attached(*device);
  device->impl().attach(impl_->testbed);
  if (device->desc().open_refused) refuse_open(impl_->root + device->devnode());
  // The lock covers only the list; the returned reference stays valid as the vector grows because
  // it holds unique_ptrs.
  std::lock_guard lock(impl_->mutex);
  impl_->devices.push_back(std::move(device));
  return *impl_->devices.back();
}

std::unique_ptr<Device> Testbed::create_device(DeviceDesc desc) {
  std::lock_guard lock(impl_->mutex);
  // A description without a model gets a StallingModel.
  if (desc.model == nullptr) desc.model = std::make_shared<StallingModel>();
  // Usable addresses run 2 to 127: the 126th device gets 127 and the next one aborts.
  if (impl_->next_address > 127) {
    std::fprintf(stderr, "usbemu: bus full\n");
    std::abort();
  }
  const uint8_t address = impl_->next_address++;
  // The udev record and the device node both derive from the same bus and address pair.
  const std::string record = udev_record(desc, kBus, address, sysfs_path(kBus, address));
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_string(impl_->testbed, record.c_str(), &error)) {
    std::fprintf(stderr, "usbemu: cannot add device: %s\n", error->message);
    std::abort();
  }
  const std::string node = impl_->root + devnode_path(kBus, address);
  return std::make_unique<Device>(
      std::make_unique<Device::Impl>(std::move(desc), kBus, address, node));
}

std::vector<Device*> Testbed::devices() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<Device*> out;
  for (const auto& d : impl_->devices) out.push_back(d.get());
  return out;
}

std::string Testbed::root_dir() const { return impl_->root; }

DeviceDesc classic_receiver(std::string serial) {
  DeviceDesc desc;
  desc.serial = std::move(serial);
  desc.model = std::make_shared<ClassicBoard>();
  return desc;
}

DeviceDesc kestrel_receiver(std::string serial) {
  DeviceDesc desc;
  desc.bcd_device = kKestrelBcd;
  desc.product_name = "Norva kestrel receiver";
  desc.serial = std::move(serial);
  desc.model = std::make_shared<KestrelBoard>();
  return desc;
}

DeviceDesc unrelated_device(uint16_t vendor, uint16_t product) {
  DeviceDesc desc;
  desc.vendor = vendor;
  desc.product = product;
  desc.bcd_device = 0x0100;
  desc.manufacturer = "Other maker";
  desc.product_name = "Other device";
  desc.serial = "OTHER0001";
  return desc;
}

}  // namespace usbemu
