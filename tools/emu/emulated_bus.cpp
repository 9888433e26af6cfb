#include "emulated_bus.h"

namespace norva::emu {

namespace {

// The kestrel tuner's settling time after each hop of a scan list.
constexpr double kScanSettlingSeconds = 50e-6;

usbemu::SignalPacing pacing_of(const EmuOptions& o) {
  return o.fast ? usbemu::SignalPacing::kAsFastAsPossible : usbemu::SignalPacing::kRealTime;
}

void add_classic(usbemu::Testbed& bed, const EmuOptions& o, unsigned index) {
  usbemu::DeviceDesc desc = usbemu::classic_receiver(classic_serial(index));
  desc.open_refused = o.deny;
  usbemu::Device& device = bed.add_device(desc);
  usbemu::ClassicBoard& board = device.classic();
  board.set_firmware_write_protected(o.fw_readonly);
  device.set_bulk_source(usbemu::signal_source(
      o.signal, [&board] { return board.signal_conditions(); }, pacing_of(o)));
}

void add_kestrel(usbemu::Testbed& bed, const EmuOptions& o, unsigned index) {
  usbemu::DeviceDesc desc = usbemu::kestrel_receiver(kestrel_serial(index));
  desc.open_refused = o.deny;
  usbemu::Device& device = bed.add_device(desc);
  auto& board = static_cast<usbemu::KestrelBoard&>(device.model());
  board.set_scan_dwell(o.scan_dwell);
  board.set_scan_settling(kScanSettlingSeconds);
  // The board puts its buffer flags on the signal, as the firmware does.
  device.set_bulk_source(board.samples(usbemu::signal_source(
      o.signal, [&board] { return board.signal_conditions(); }, pacing_of(o))));
}

}  // namespace

EmulatedBus::EmulatedBus(const EmuOptions& options) {
  for (unsigned i = 0; i < options.classic; ++i) add_classic(bed_, options, i);
  for (unsigned i = 0; i < options.kestrel; ++i) add_kestrel(bed_, options, i);
}

EmulatedBus::~EmulatedBus() = default;

void EmulatedBus::unplug_all() {
  for (usbemu::Device* device : bed_.devices()) device->unplug();
}

void EmulatedBus::release_outliving_programs(std::chrono::milliseconds limit) {
  const std::vector<usbemu::Device*> devices = bed_.devices();
  auto any_open = [&] {
    for (usbemu::Device* device : devices) {
      if (device->open_handles() > 0) return true;
    }
    return false;
  };
  if (!any_open()) return;
  unplug_all();
  // The emulation answers as long as this process lives: a program that still used it after
  // the testbed was gone would be aborted by umockdev's preload library.
  devices.front()->wait_until([&] { return !any_open(); }, limit);
}

}  // namespace norva::emu
