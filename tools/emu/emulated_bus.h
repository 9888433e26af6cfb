// The emulated receivers norva-emu serves: a usbemu testbed with the classic and kestrel
// receivers asked for, their fixed serials, and the signal on their bulk endpoints.
#pragma once

#include "emu_options.h"
#include "usbemu/usbemu.h"

#include <memory>

namespace norvaemu {

class EmulatedBus {
 public:
  // Call on the thread that will start COMMAND, before any other thread: with --deny the
  // refusal of access is tied to that thread and the programs it starts.
  explicit EmulatedBus(const EmuOptions& options);
  ~EmulatedBus();
  EmulatedBus(const EmulatedBus&) = delete;
  EmulatedBus& operator=(const EmulatedBus&) = delete;

  std::string root_dir() const { return bed_.root_dir(); }

  // Every receiver is lost, as if pulled out: streams end with "no device", nothing answers.
  void unplug_all();

 private:
  usbemu::Testbed bed_;
};

}  // namespace norvaemu
