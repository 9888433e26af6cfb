// The emulated device behind the usbdevfs ioctls: URB bookkeeping, control requests
// (string descriptors, faults, the board model), the paced bulk endpoint and device loss.
#pragma once

#include "readiness_fifo.h"
#include "shared_buffer.h"
#include "usbemu/testbed.h"

#include <umockdev.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace usbemu {

// One URB the host submitted. The resolved umockdev views of the host's urb struct and its
// buffer are kept until the URB is reaped: writing them back then hands status, length and
// data to the host.
struct Urb {
  UMockdevIoctlClient* client = nullptr;  // the open fd that submitted it (ref held)
  UMockdevIoctlData* urb = nullptr;       // host's struct usbdevfs_urb (ref held)
  UMockdevIoctlData* buffer = nullptr;    // host's data buffer (ref held), null if empty
  // Bulk IN through the shared-memory path: the data goes here instead of into `buffer`
  // (which then holds the path's descriptor).
  std::shared_ptr<SharedBuffer> shared;
  bool control = false;
  size_t length = 0;        // buffer length
  size_t log_index = 0;     // control: position in the log (before any clear)
  uint64_t log_epoch = 0;   // control: log generation the index belongs to
  bool delivering = false;  // bulk: the pacer is filling it right now
  bool discard_requested = false;
  bool abandoned = false;  // its fd was closed while the pacer was filling it

  Urb() = default;
  Urb(const Urb&) = delete;
  Urb& operator=(const Urb&) = delete;
  ~Urb();
  uint8_t* data() const;  // buffer bytes (nullptr when empty)
};

using UrbPtr = std::shared_ptr<Urb>;

struct ArmedFault {
  Fault fault;
  unsigned seen = 0;
};

struct ScriptedCompletion {
  BulkCompletion completion;
  std::vector<uint8_t> data;
};

class Device::Impl {
 public:
  Impl(DeviceDesc desc, uint8_t bus, uint8_t address, std::string node_path);
  ~Impl();

  // Attaches the ioctl handler to the device node and starts the pacer.
  void attach(UMockdevTestbed* testbed);
  // Stops the pacer and detaches (Testbed teardown).
  void detach(UMockdevTestbed* testbed);

  const DeviceDesc& desc() const { return desc_; }
  uint8_t bus() const { return bus_; }
  uint8_t address() const { return address_; }
  std::string devnode() const;
  std::string syspath() const;

  // Public operations (see testbed.h).
  std::vector<ControlRecord> control_log(bool vendor_only) const;
  void clear_log();
  void inject_fault(const Fault& fault);
  void clear_faults();
  void queue_bulk(BulkCompletion completion, std::vector<uint8_t> data);
  void set_bulk_source(BulkSource source);
  void set_bulk_pacing(BulkPacing pacing);
  void release_bulk(uint64_t count);
  void pause_bulk(bool paused);
  UrbCounts bulk_counts() const;
  UrbCounts control_counts() const;
  int open_handles() const;
  bool interface_claimed() const;
  void unplug();
  bool unplugged() const;
  bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) const;

  // wait_until_due() on this device's pacer thread: false when the delivery was cut short.
  bool wait_in_delivery(std::chrono::steady_clock::time_point deadline);

  // umockdev signal handlers (worker thread).
  bool handle_ioctl(UMockdevIoctlClient* client);
  void client_connected(UMockdevIoctlClient* client);
  // Answers the claims of interface 0 that wait for its holder to be seen gone (worker
  // thread); false once none waits.
  bool settle_waiting_claims();

 private:
  using Lock = std::unique_lock<std::mutex>;

  void claim_or_release(UMockdevIoctlClient* client, bool claim);
  void stop_claim_timer();
  void submit_urb(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  void reap_urb(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  void discard_urb(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  // Sets up a bulk IN URB whose buffer is a shared-memory descriptor; false when it is not
  // one. `refused` when it is one but its file cannot be mapped.
  bool take_shared_buffer(UMockdevIoctlClient* client, Urb& urb, bool& refused);
  void submit_control(Lock& lock, const UrbPtr& urb);
  ControlReply answer_standard(const ControlSetup& setup) const;
  const ArmedFault* match_fault(const ControlSetup& setup);

  // Gives a pending URB its outcome and queues it for reaping (mutex held).
  void complete(const UrbPtr& urb, int status, size_t actual_length, bool discarded);
  void lose_device();                             // mutex held
  void sweep_closed_clients();                    // mutex held
  void drop_client(UMockdevIoctlClient* client);  // mutex held
  void notify();                                  // mutex held
  void update_readiness();                        // mutex held
  ControlRecord* log_entry(const Urb& urb);       // mutex held

  void pacer_loop();
  void wait_for_delivery(Lock& lock);  // until no URB is being filled
  bool delivery_cut_short() const;     // mutex held

  const DeviceDesc desc_;
  const uint8_t bus_;
  const uint8_t address_;
  const std::string node_path_;  // the node inside the testbed root
  UMockdevTestbed* testbed_ = nullptr;
  UMockdevIoctlBase* handler_ = nullptr;
  std::unique_ptr<ReadinessFifo> fifo_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;  // any event: for wait_until
  uint64_t generation_ = 0;

  std::vector<ControlRecord> log_;
  uint64_t log_epoch_ = 0;
  std::vector<ArmedFault> faults_;

  std::list<UrbPtr> pending_bulk_;     // submission order, oldest first
  std::list<UrbPtr> pending_control_;  // control requests never answered
  std::list<UrbPtr> completed_;        // completion order, waiting to be reaped
  UrbCounts bulk_counts_;
  UrbCounts control_counts_;
  uint64_t abandoned_ = 0;

  std::deque<ScriptedCompletion> scripted_;
  BulkSource source_;
  BulkPacing pacing_;
  uint64_t credits_ = 0;
  bool paused_ = false;
  bool delivering_ = false;        // the pacer is filling a URB right now
  Urb* delivering_urb_ = nullptr;  // the one it is filling
  uint64_t bulk_sequence_ = 0;
  std::condition_variable pacer_wake_;
  bool stopping_ = false;
  std::thread pacer_;

  std::vector<UMockdevIoctlClient*> clients_;  // open fds (refs held)
  // The shared-memory bulk buffers each open fd has mapped, by file path.
  std::map<std::pair<UMockdevIoctlClient*, std::string>, std::shared_ptr<SharedBuffer>>
      shared_buffers_;
  UMockdevIoctlClient* claimed_by_ = nullptr;
  bool claimed_ = false;
  struct WaitingClaim {
    UMockdevIoctlClient* client;  // ref held; its CLAIMINTERFACE is not answered yet
    std::chrono::steady_clock::time_point deadline;
  };
  std::vector<WaitingClaim> waiting_claims_;
  GSource* claim_timer_ = nullptr;  // on umockdev's worker context while claims wait
  bool lost_ = false;
};

}  // namespace usbemu
