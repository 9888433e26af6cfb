// The emulated USB bus: a umockdev testbed with emulated devices that the REAL libusb-1.0
// finds, opens and talks to through the kernel's usbdevfs interface (intercepted in-process).
//
// Linking: every executable that uses the fixture links the target `usbemu`, which puts
// libumockdev-preload first on the link line; no wrapper or LD_PRELOAD is needed.
//
// Typical test:
//   usbemu::Testbed bed;                                       // one at a time, first
//   usbemu::Device& rx = bed.add_device(usbemu::classic_receiver("0001"));
//   rx.classic().set_info(2, std::nullopt);                    // INFO wValue 2 fails
//   rx.inject_fault(usbemu::Fault::stall(usbemu::FaultMatch::request_code(0xE5)));
//   rx.set_bulk_source(usbemu::counting_source());
//   ... run the code under test (libusb_init / norva_rx_open ...) ...
//   EXPECT_EQ(rx.classic().state().board_gpo, 0x1F0C);
//   auto log = rx.vendor_log();
//   ... close every libusb handle, libusb_exit every context ...
//   EXPECT_EQ(rx.bulk_counts().in_flight(), 0u);
//   // the Testbed goes out of scope last
//
// Teardown order (binding): close every libusb device handle and exit every libusb context
// BEFORE the Testbed is destroyed; a handle still open at that point may hang its owner.
// Give every test a CTest TIMEOUT (norva_add_test does) so such a mistake fails instead of
// stalling the run. Do not fork() while a Testbed exists.
#pragma once

#include "usbemu/bulk.h"
#include "usbemu/classic_board.h"
#include "usbemu/control.h"
#include "usbemu/faults.h"
#include "usbemu/kestrel_board.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace usbemu {

inline constexpr uint16_t kNorvaVendor = 0x16D0;
inline constexpr uint16_t kNorvaProduct = 0x132E;
inline constexpr uint16_t kClassicBcd = 0x0000;
inline constexpr uint16_t kKestrelBcd = 0x0101;
inline constexpr uint8_t kBulkInEndpoint = 0x81;

// One string descriptor of a device: a text, no string at all (descriptor index 0), or a
// string whose descriptor request fails (stalls).
struct UsbString {
  enum class Kind { kText, kAbsent, kUnreadable };
  Kind kind = Kind::kText;
  std::string text;

  UsbString() = default;
  UsbString(const char* t) : text(t) {}             // NOLINT: implicit on purpose
  UsbString(std::string t) : text(std::move(t)) {}  // NOLINT
  static UsbString absent() { return with_kind(Kind::kAbsent); }
  static UsbString unreadable() { return with_kind(Kind::kUnreadable); }

 private:
  static UsbString with_kind(Kind k) {
    UsbString s;
    s.kind = k;
    return s;
  }
};

// One row of the device table.
struct DeviceDesc {
  uint16_t vendor = kNorvaVendor;
  uint16_t product = kNorvaProduct;
  uint16_t bcd_device = kClassicBcd;
  UsbString manufacturer = "Norva";
  UsbString product_name = "Norva classic receiver";
  UsbString serial = "0000000000000001";
  // libusb_open fails with LIBUSB_ERROR_ACCESS: the node loses all permissions and, when the
  // process runs as root, the thread calling add_device (and threads it starts later) drops
  // CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH for good, also for the programs it starts. Add
  // such a device from the thread that will open it (or start the program that will),
  // before starting other threads.
  bool open_refused = false;
  // The firmware; null gives a StallingModel.
  std::shared_ptr<DeviceModel> model;
};

// Rows for the usual devices. A classic receiver gets a fresh ClassicBoard, a kestrel
// receiver a fresh KestrelBoard.
DeviceDesc classic_receiver(std::string serial = "0000000000000001");
DeviceDesc kestrel_receiver(std::string serial = "0000000000000002");
DeviceDesc unrelated_device(uint16_t vendor = 0x1D6B, uint16_t product = 0x0002);

// One emulated device. Owned by the Testbed; references stay valid until it is destroyed.
// All members are thread-safe.
class Device {
 public:
  class Impl;
  explicit Device(std::unique_ptr<Impl> impl);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  const DeviceDesc& desc() const;
  uint8_t bus_number() const;
  uint8_t device_address() const;
  std::string devnode() const;  // "/dev/bus/usb/BBB/DDD", as libusb sees it

  DeviceModel& model();
  ClassicBoard& classic();  // the model as a ClassicBoard; aborts if it is something else
  KestrelBoard& kestrel();  // the model as a KestrelBoard; aborts if it is something else

  // --- control requests ---------------------------------------------------------------
  // Every control request in arrival order (standard ones such as string descriptors too).
  std::vector<ControlRecord> control_log() const;
  // Only the vendor requests: what the firmware was sent.
  std::vector<ControlRecord> vendor_log() const;
  void clear_log();

  void inject_fault(const Fault& fault);  // armed faults are checked in the order injected
  void clear_faults();

  // --- bulk endpoint 0x81 -------------------------------------------------------------
  // Scripted completions are used first, in order (data copied to the buffer start); then
  // the source; with neither, URBs stay pending (until discarded or the device is lost).
  void queue_bulk(BulkCompletion completion, std::vector<uint8_t> data = {});
  void set_bulk_source(BulkSource source);
  // Switching to kHold (like pause_bulk) returns once a completion in progress is done.
  void set_bulk_pacing(BulkPacing pacing);
  void release_bulk(uint64_t count);  // kHold: allow `count` more completions
  // Stops completing URBs (they stay pending): once it returns, no bulk URB completes until
  // resume_bulk() (a completion already under way is finished first) ...
  void pause_bulk();
  void resume_bulk();  // ... and carry on
  UrbCounts bulk_counts() const;
  UrbCounts control_counts() const;

  // --- lifecycle ----------------------------------------------------------------------
  // Device nodes currently open on this device. A close is noticed shortly after it
  // happens: check with wait_until([&] { return dev.open_handles() == 0; }).
  int open_handles() const;
  bool interface_claimed() const;
  // The device is lost: pending URBs complete with -ENODEV, completed ones can still be
  // reaped, every other ioctl fails with ENODEV, and new libusb contexts no longer list it.
  void unplug();
  bool unplugged() const;

  // Waits (bounded) until `pred` holds; `pred` is re-checked after every event of this
  // device (request logged, URB submitted/completed/reaped, ...). Returns pred's last value.
  bool wait_until(const std::function<bool()>& pred,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// The emulated bus. Exactly one at a time per process (a second one aborts); create it before
// any libusb context. Devices can be added at any time; a new libusb context lists them in
// the order they were added (so the first classic receiver added is receiver number 0).
class Testbed {
 public:
  Testbed();
  ~Testbed();
  Testbed(const Testbed&) = delete;
  Testbed& operator=(const Testbed&) = delete;

  Device& add_device(DeviceDesc desc);
  std::vector<Device*> devices() const;
  std::string root_dir() const;  // the umockdev testbed root (marked as in use while it lives)

 private:
  std::unique_ptr<Device> create_device(DeviceDesc desc);

  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Removes the testbed folders that processes now gone left in the temporary directory (a
// process killed with SIGKILL cannot remove its own): only folders of this user that a
// Testbed marked, and only once the process that made them no longer runs. Folders of live
// runs and folders usbemu did not make are left alone. Returns how many were removed.
int remove_abandoned_testbeds();

}  // namespace usbemu
