// usbdevfs ioctls of one emulated device, as libusb's Linux backend issues them.
#include "device_impl.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

#include "usbemu/shared_bulk.h"

namespace usbemu {

namespace {

// Resolves the host memory an ioctl argument points to; null on failure.
UMockdevIoctlData* resolve(UMockdevIoctlData* data, size_t offset, size_t length) {
  GError* error = nullptr;
  UMockdevIoctlData* child = umockdev_ioctl_data_resolve(data, offset, length, &error);
  if (error != nullptr) g_error_free(error);
  return child;
}

void fail(UMockdevIoctlClient* client, int error) {
  umockdev_ioctl_client_complete(client, -1, error);
}

void succeed(UMockdevIoctlClient* client, long result = 0) {
  umockdev_ioctl_client_complete(client, result, 0);
}

}  // namespace

Urb::~Urb() {
  if (buffer != nullptr) g_object_unref(buffer);
  if (urb != nullptr) g_object_unref(urb);
  if (client != nullptr) g_object_unref(client);
}

uint8_t* Urb::data() const {
  if (shared != nullptr) return shared->bytes();
  return buffer != nullptr ? buffer->data : nullptr;
}

bool Device::Impl::handle_ioctl(UMockdevIoctlClient* client) {
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);

  // Reaping stays possible after the device is gone, as with the kernel; everything else
  // fails with ENODEV then.
  if (request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB) {
    reap_urb(client, arg);
    return true;
  }
  if (unplugged()) {
    fail(client, ENODEV);
    return true;
  }

  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      UMockdevIoctlData* caps = resolve(arg, 0, sizeof(uint32_t));
      if (caps == nullptr) {
        fail(client, EFAULT);
        break;
      }
      // Scatter-gather and no packet size limit: libusb sends each transfer as one URB.
      const uint32_t value = USBDEVFS_CAP_BULK_SCATTER_GATHER | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
      std::memcpy(caps->data, &value, sizeof value);
      g_object_unref(caps);
      succeed(client);
      break;
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE: {
      UMockdevIoctlData* number = resolve(arg, 0, sizeof(unsigned int));
      if (number == nullptr) {
        fail(client, EFAULT);
        break;
      }
      unsigned int interface = 0;
      std::memcpy(&interface, number->data, sizeof interface);
      g_object_unref(number);
      if (interface != 0) {
        fail(client, EINVAL);
        break;
      }
      claim_or_release(client, request == USBDEVFS_CLAIMINTERFACE);
      break;
    }
    case USBDEVFS_GETDRIVER:
    case USBDEVFS_IOCTL:
      fail(client, ENODATA);  // no kernel driver bound
      break;
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESET: succeed(client); break;
    case USBDEVFS_SUBMITURB: submit_urb(client, arg); break;
    case USBDEVFS_DISCARDURB: discard_urb(client, arg); break;
    default: fail(client, ENOTTY); break;
  }
  return true;
}

void Device::Impl::submit_urb(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  UMockdevIoctlData* urb_data = resolve(arg, 0, sizeof(usbdevfs_urb));
  if (urb_data == nullptr) {
    fail(client, EFAULT);
    return;
  }
  auto urb = std::make_shared<Urb>();
  urb->urb = urb_data;
  urb->client = client;
  g_object_ref(client);
  auto* header = reinterpret_cast<usbdevfs_urb*>(urb_data->data);
  urb->length = header->buffer_length > 0 ? static_cast<size_t>(header->buffer_length) : 0;
  if (urb->length > 0) {
    urb->buffer = resolve(urb_data, offsetof(usbdevfs_urb, buffer), urb->length);
    if (urb->buffer == nullptr) {
      fail(client, EFAULT);
      return;
    }
  }

  if (header->type == USBDEVFS_URB_TYPE_CONTROL && header->endpoint == 0) {
    if (urb->length < 8) {
      fail(client, EINVAL);
      return;
    }
    urb->control = true;
    Lock lock(mutex_);
    ++control_counts_.submitted;
    ++control_counts_.pending;
    notify();
    submit_control(lock, urb);
    lock.unlock();
    succeed(client);
    return;
  }

  if (header->type != USBDEVFS_URB_TYPE_BULK || header->endpoint != kBulkInEndpoint) {
    fail(client, ENOENT);  // no such endpoint
    return;
  }
  bool refused = false;
  if (take_shared_buffer(client, *urb, refused) && refused) {
    fail(client, USBEMU_SHARED_BULK_REFUSED_ERRNO);
    return;
  }
  // Answer the submission first and only then let the pacer see the URB: the pacer fills
  // the buffer without the lock, which must not overlap umockdev's handling of this ioctl.
  succeed(client);
  std::lock_guard lock(mutex_);
  ++bulk_counts_.submitted;
  ++bulk_counts_.pending;
  if (lost_) {
    // Lost between the check and now: a URB that is accepted but never runs.
    pending_bulk_.push_back(urb);
    complete(urb, -ENODEV, 0, false);
  } else {
    pending_bulk_.push_back(urb);
  }
  notify();
  pacer_wake_.notify_all();
}

bool Device::Impl::take_shared_buffer(UMockdevIoctlClient* client, Urb& urb, bool& refused) {
  usbemu_shared_bulk descriptor;
  if (urb.length != sizeof descriptor) return false;
  std::memcpy(&descriptor, urb.buffer->data, sizeof descriptor);
  if (std::memcmp(descriptor.magic, USBEMU_SHARED_BULK_MAGIC, sizeof descriptor.magic) != 0 ||
      descriptor.path[sizeof descriptor.path - 1] != '\0') {
    return false;
  }
  const std::string path = descriptor.path;
  const auto length = static_cast<size_t>(descriptor.length);
  std::shared_ptr<SharedBuffer> buffer;
  {
    std::lock_guard lock(mutex_);
    const auto it = shared_buffers_.find({client, path});
    if (it != shared_buffers_.end()) buffer = it->second;
  }
  if (buffer == nullptr || buffer->size() < length) {
    // First use of this file (or a stale entry): map it, outside the lock.
    buffer = SharedBuffer::map(path, length);
    if (buffer == nullptr) {
      refused = true;
      return true;
    }
    std::lock_guard lock(mutex_);
    shared_buffers_[{client, path}] = buffer;
  }
  urb.shared = std::move(buffer);
  urb.length = length;
  return true;
}

void Device::Impl::reap_urb(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  UrbPtr urb;
  int error = 0;
  {
    std::lock_guard lock(mutex_);
    for (auto it = completed_.begin(); it != completed_.end(); ++it) {
      if ((*it)->client == client) {
        urb = *it;
        completed_.erase(it);
        break;
      }
    }
    if (urb == nullptr) {
      error = lost_ ? ENODEV : EAGAIN;
    } else {
      ++(urb->control ? control_counts_ : bulk_counts_).reaped;
      update_readiness();
      notify();
    }
  }
  if (urb == nullptr) {
    fail(client, error);
    return;
  }
  UMockdevIoctlData* slot = resolve(arg, 0, sizeof(void*));
  if (slot == nullptr) {
    fail(client, EFAULT);
    return;
  }
  // Storing the URB's address makes umockdev write the URB (status, length, data) back.
  umockdev_ioctl_data_set_ptr(slot, 0, urb->urb);
  g_object_unref(slot);
  succeed(client);
}

void Device::Impl::discard_urb(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  unsigned long address = 0;
  if (arg->data_len >= static_cast<int>(sizeof address))
    std::memcpy(&address, arg->data, sizeof address);
  int error = EINVAL;  // not pending (already completed, or unknown)
  {
    std::lock_guard lock(mutex_);
    for (auto* list : {&pending_bulk_, &pending_control_}) {
      for (const UrbPtr& urb : *list) {
        if (urb->client != client || urb->urb->client_addr != address) continue;
        error = 0;
        if (urb->delivering) {
          urb->discard_requested = true;  // the pacer completes it as cancelled
          pacer_wake_.notify_all();       // and stops waiting for its due time
        } else {
          UrbPtr keep = urb;
          complete(keep, -ENOENT, 0, true);
        }
        break;
      }
      if (error == 0) break;
    }
    notify();
  }
  if (error != 0) {
    fail(client, error);
  } else {
    succeed(client);
  }
}

void Device::Impl::client_connected(UMockdevIoctlClient* client) {
  std::lock_guard lock(mutex_);
  g_object_ref(client);
  clients_.push_back(client);
  notify();
}

// umockdev 0.17 does not announce closed fds ("client-vanished" never fires), but a client
// reports whether its connection is still up; closed ones are swept here.
void Device::Impl::sweep_closed_clients() {
  for (auto it = clients_.begin(); it != clients_.end();) {
    if (umockdev_ioctl_client_get_connected(*it)) {
      ++it;
      continue;
    }
    drop_client(*it);
    g_object_unref(*it);
    it = clients_.erase(it);
  }
}

void Device::Impl::drop_client(UMockdevIoctlClient* client) {
  // Closing the fd kills what it left behind; such URBs are never reaped.
  for (auto* list : {&pending_bulk_, &pending_control_, &completed_}) {
    for (auto it = list->begin(); it != list->end();) {
      if ((*it)->client != client) {
        ++it;
        continue;
      }
      if ((*it)->delivering) {
        (*it)->abandoned = true;  // the pacer drops it when done
        pacer_wake_.notify_all();
        ++it;
        continue;
      }
      UrbCounts& counts = (*it)->control ? control_counts_ : bulk_counts_;
      ++counts.abandoned;
      if (list != &completed_) --counts.pending;
      it = list->erase(it);
    }
  }
  // A URB the pacer still fills holds its own reference to the mapping.
  for (auto it = shared_buffers_.begin(); it != shared_buffers_.end();) {
    it = it->first.first == client ? shared_buffers_.erase(it) : std::next(it);
  }
  if (client == claimed_by_) {
    claimed_by_ = nullptr;
    claimed_ = false;
  }
  notify();
}

}  // namespace usbemu
