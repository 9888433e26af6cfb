// The emulated receivers norva-emu serves: a usbemu testbed with the classic and kestrel
// receivers asked for, their fixed serials, and the signal on their bulk endpoints.
#pragma once

#include "emu_options.h"
#include "usbemu/usbemu.h"

#include <chrono>
#include <memory>

namespace norva::emu {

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

  // For the end of the run, once COMMAND has ended: programs it left running that still have
  // a receiver open lose every receiver, and this waits (at most `limit`) until they have
  // closed them. Their libusb calls meanwhile fail with "no device"; only a program still
  // holding a receiver after `limit` meets the emulation gone.
  void release_outliving_programs(std::chrono::milliseconds limit);

 private:
  usbemu::Testbed bed_;
};

}  // namespace norva::emu
