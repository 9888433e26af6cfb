// Claiming interface 0: one open file of the device node holds it at a time, as with the
// kernel, which answers EBUSY to any other until the holder releases it or closes its file.
//
// umockdev notices a closed file only when its worker thread reads the end of that client's
// socket, which may come after a request another client sent later (a program that closes the
// receiver and at once opens it again, or another program started right after). So a claim
// that finds the interface held by a client still counted as connected waits: the worker gets
// to the end of the holder's socket first, and a timer on the worker's context looks again a
// few times before the claim is refused.
#include "device_impl.h"

#include <linux/usbdevice_fs.h>

#include <cerrno>

namespace usbemu {

namespace {

constexpr guint kRecheckMs = 5;
constexpr std::chrono::milliseconds kHolderGoneWithin{100};

gboolean on_claim_timer(gpointer self) {
  return static_cast<Device::Impl*>(self)->settle_waiting_claims() ? G_SOURCE_CONTINUE
                                                                   : G_SOURCE_REMOVE;
}

}  // namespace

void Device::Impl::claim_or_release(UMockdevIoctlClient* client, bool claim) {
  int error = 0;
  {
    std::lock_guard lock(mutex_);
    sweep_closed_clients();
    if (claim && claimed_ && claimed_by_ != client) {
      g_object_ref(client);
      waiting_claims_.push_back({client, std::chrono::steady_clock::now() + kHolderGoneWithin});
      if (claim_timer_ == nullptr) {
        // Handlers run on umockdev's worker thread, whose context is its thread default.
        claim_timer_ = g_timeout_source_new(kRecheckMs);
        g_source_set_priority(claim_timer_, G_PRIORITY_LOW);
        g_source_set_callback(claim_timer_, on_claim_timer, this, nullptr);
        g_source_attach(claim_timer_, g_main_context_get_thread_default());
      }
      return;  // answered by settle_waiting_claims()
    }
    if (claim) {
      claimed_ = true;
      claimed_by_ = client;
    } else if (claimed_ && claimed_by_ == client) {
      claimed_ = false;
      claimed_by_ = nullptr;
    } else {
      error = EINVAL;  // not claimed through this file
    }
    notify();
  }
  umockdev_ioctl_client_complete(client, error != 0 ? -1 : 0, error);
}

bool Device::Impl::settle_waiting_claims() {
  std::vector<std::pair<UMockdevIoctlClient*, int>> answers;  // client, errno
  GSource* finished_timer = nullptr;
  bool still_waiting = false;
  {
    std::lock_guard lock(mutex_);
    sweep_closed_clients();
    const auto now = std::chrono::steady_clock::now();
    for (auto it = waiting_claims_.begin(); it != waiting_claims_.end();) {
      if (!claimed_ || claimed_by_ == it->client) {
        claimed_ = true;
        claimed_by_ = it->client;
        answers.emplace_back(it->client, 0);
      } else if (now >= it->deadline || !umockdev_ioctl_client_get_connected(it->client)) {
        answers.emplace_back(it->client, EBUSY);
      } else {
        ++it;
        continue;
      }
      it = waiting_claims_.erase(it);
    }
    still_waiting = !waiting_claims_.empty();
    if (!still_waiting) std::swap(finished_timer, claim_timer_);
    notify();
  }
  for (const auto& [client, error] : answers) {
    umockdev_ioctl_client_complete(client, error != 0 ? -1 : 0, error);
    g_object_unref(client);
  }
  if (finished_timer != nullptr) g_source_unref(finished_timer);
  return still_waiting;
}

void Device::Impl::stop_claim_timer() {
  GSource* timer = nullptr;
  {
    std::lock_guard lock(mutex_);
    std::swap(timer, claim_timer_);
  }
  if (timer != nullptr) {
    g_source_destroy(timer);
    g_source_unref(timer);
  }
}

}  // namespace usbemu
