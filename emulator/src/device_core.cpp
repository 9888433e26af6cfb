// Lifecycle, URB completion, readiness, device loss and waiting of one emulated device.
#include "descriptors.h"
#include "device_impl.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace usbemu {

namespace {

// Longest single wait in wait_until, so closed fds are looked for at least this often.
constexpr std::chrono::milliseconds kPollSlice{10};

// umockdev hands our handlers to its worker thread through GLib's own synchronisation, which
// ThreadSanitizer cannot see. Publishing every attached device through this counter (release
// on attach, acquire on each handler entry) makes the hand-over visible to it.
std::atomic<unsigned> devices_published{0};

// Runs on umockdev's worker thread; handle_ioctl's result becomes the signal's return value.
gboolean on_handle_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  devices_published.load(std::memory_order_acquire);
  return static_cast<Device::Impl*>(self)->handle_ioctl(client) ? TRUE : FALSE;
}

void on_client_connected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  devices_published.load(std::memory_order_acquire);
  static_cast<Device::Impl*>(self)->client_connected(client);
}

}  // namespace

Device::Impl::Impl(DeviceDesc desc, uint8_t bus, uint8_t address, std::string node_path)
    : desc_(std::move(desc)), bus_(bus), address_(address), node_path_(std::move(node_path)) {}

Device::Impl::~Impl() {
  // detach() has stopped the pacer; drop what is left while the GObjects are still valid.
  pending_bulk_.clear();
  pending_control_.clear();
  completed_.clear();
  // Each waiting claim and each open client holds a reference taken when it was recorded, released
  // here.
  for (const WaitingClaim& waiting : waiting_claims_) g_object_unref(waiting.client);
  for (UMockdevIoctlClient* client : clients_) g_object_unref(client);
}

std::string Device::Impl::devnode() const { return devnode_path(bus_, address_); }

std::string Device::Impl::syspath() const { return "/sys" + sysfs_path(bus_, address_); }

// Both handlers are connected before the node is attached, and a failed attach aborts the process;
// the pacer starts last, once the fifo and handler exist.
void Device::Impl::attach(UMockdevTestbed* testbed) {
  testbed_ = testbed;
  fifo_ = std::make_unique<ReadinessFifo>(node_path_);
  handler_ = umockdev_ioctl_base_new();
  g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(on_handle_ioctl), this);
  g_signal_connect(handler_, "client-connected", G_CALLBACK(on_client_connected), this);
  // This release increment is what the acquire loads in both handlers pair with.
  devices_published.fetch_add(1, std::memory_order_release);
  GError* error = nullptr;
  if (!umockdev_testbed_attach_ioctl(testbed, devnode().c_str(), handler_, &error)) {
    std::fprintf(stderr, "usbemu: cannot attach %s: %s\n", devnode().c_str(),
                 error != nullptr ? error->message : "?");
    std::abort();
  }
  pacer_ = std::thread([this] { pacer_loop(); });
}

void Device::Impl::detach(UMockdevTestbed* testbed) {
  {
    std::lock_guard lock(mutex_);
    // stopping_ is set under the lock so the pacer, woken next, sees it before choosing another
    // URB.
    stopping_ = true;
  }
  pacer_wake_.notify_all();
  if (pacer_.joinable()) pacer_.join();
  // The pacer is joined and the claim timer removed before the handler goes, so neither can touch
  // this device afterwards.
  stop_claim_timer();
  if (handler_ != nullptr) {
    umockdev_testbed_detach_ioctl(testbed, devnode().c_str(), nullptr);
    g_object_unref(handler_);
    handler_ = nullptr;
  }
}

void Device::Impl::notify() {
  // generation_ lets wait_until tell a real change from a spurious or timed-out wake.
  ++generation_;
  changed_.notify_all();
}

void Device::Impl::update_readiness() {
  sweep_closed_clients();
  // At each update the fifo is marked ready when some completed URB waits to be reaped.
  if (fifo_ != nullptr) fifo_->set_ready(!completed_.empty());
}

void Device::Impl::complete(const UrbPtr& urb, int status, size_t actual_length, bool discarded) {
  // Status and length go into the host's urb struct held by umockdev, which reaches the host when
  // the URB is reaped.
  auto* header = reinterpret_cast<usbdevfs_urb*>(urb->urb->data);
  header->status = status;
  header->actual_length = static_cast<int>(actual_length);
  auto& pending = urb->control ? pending_control_ : pending_bulk_;
  pending.remove(urb);
  UrbCounts& counts = urb->control ? control_counts_ : bulk_counts_;
  --counts.pending;
  ++(discarded ? counts.discarded : counts.completed);
  if (urb->control) {
    // The log record takes the final outcome too, so a control URB finished later, for instance by
    // discard, shows its real status.
    if (ControlRecord* record = log_entry(*urb)) {
      record->status = status;
      record->actual_length = actual_length;
    }
  }
  completed_.push_back(urb);
  update_readiness();
  notify();
}

void Device::Impl::lose_device() {
  // A second call does nothing, so another disconnect fault or unplug does not fail URBs twice.
  if (lost_) return;
  lost_ = true;
  for (auto* list : {&pending_bulk_, &pending_control_}) {
    // A copy is walked because complete() removes URBs from the live list; one being filled is
    // left to the pacer, which completes it with -ENODEV when it retakes the lock.
    const std::list<UrbPtr> snapshot = *list;
    for (const UrbPtr& urb : snapshot) {
      if (!urb->delivering) complete(urb, -ENODEV, 0, false);
    }
  }
  pacer_wake_.notify_all();
  notify();
}

void Device::Impl::unplug() {
  {
    std::lock_guard lock(mutex_);
    lose_device();
  }
  // Gone from the bus: new enumerations no longer find it, and running contexts hear of it.
  umockdev_testbed_uevent(testbed_, syspath().c_str(), "remove");
  umockdev_testbed_remove_device(testbed_, syspath().c_str());
}

bool Device::Impl::unplugged() const {
  std::lock_guard lock(mutex_);
  return lost_;
}

int Device::Impl::open_handles() const {
  std::lock_guard lock(mutex_);
  // sweep_closed_clients changes state, hence the const_cast; the count then excludes fds closed
  // since the last look.
  const_cast<Impl*>(this)->sweep_closed_clients();
  return static_cast<int>(clients_.size());
}

bool Device::Impl::interface_claimed() const {
  std::lock_guard lock(mutex_);
  const_cast<Impl*>(this)->sweep_closed_clients();
  return claimed_;
}

UrbCounts Device::Impl::bulk_counts() const {
  std::lock_guard lock(mutex_);
  const_cast<Impl*>(this)->sweep_closed_clients();
  return bulk_counts_;
}

UrbCounts Device::Impl::control_counts() const {
  std::lock_guard lock(mutex_);
  const_cast<Impl*>(this)->sweep_closed_clients();
  return control_counts_;
}

bool Device::Impl::wait_until(const std::function<bool()>& pred,
                              std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Lock lock(mutex_);
  for (;;) {
    // The generation is read before pred runs unlocked, so a change made meanwhile ends the next
    // wait at once.
    const uint64_t seen = generation_;
    lock.unlock();
    if (pred()) return true;
    lock.lock();
    // Closed fds are noticed only by looking, so look again now and then as well.
    const auto slice = std::min(deadline, std::chrono::steady_clock::now() + kPollSlice);
    changed_.wait_until(lock, slice, [&] { return generation_ != seen; });
    // At the deadline pred is checked once more, so a change just before the timeout still counts.
    if (std::chrono::steady_clock::now() >= deadline) {
      lock.unlock();
      return pred();
    }
  }
}

}  // namespace usbemu
