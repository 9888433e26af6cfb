// The classic receiver's firmware as the emulation plays it: answers the vendor requests
// and decodes what it is sent into the state of the board's chips, so that tests assert
// chip state after an operation rather than raw bytes.
#pragma once

#include "usbemu/control.h"
#include "usbemu/signal.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace usbemu {

// Vendor request codes of the classic receiver.
namespace classic_req {
inline constexpr uint8_t kReset = 0xE0;
inline constexpr uint8_t kStream = 0xE1;
inline constexpr uint8_t kUserGpo = 0xE3;
inline constexpr uint8_t kDevGpo = 0xE4;
inline constexpr uint8_t kMax2830 = 0xE5;
inline constexpr uint8_t kRffc507x = 0xE6;
inline constexpr uint8_t kI2c = 0xE7;
inline constexpr uint8_t kInfo = 0xE8;
inline constexpr uint8_t kFwRead = 0xEC;
inline constexpr uint8_t kFwWrite = 0xED;
inline constexpr uint8_t kSi5351cAddress = 0x60;
inline constexpr size_t kFirmwareBlock = 1024;
}  // namespace classic_req

// An OUT request with no data that the board does not know (what norva_fx3_command sends).
struct Fx3Command {
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
};

// Everything the board holds, as one snapshot.
struct ClassicBoardState {
  std::array<uint8_t, 256> si5351c{};          // Si5351C register file (I2C address 0x60)
  uint8_t si5351c_pointer = 0;                 // register the next I2C read starts at
  std::array<uint16_t, 16> max2830{};          // MAX2830 registers as last written (raw 16-bit)
  std::array<uint16_t, 31> rffc507x{};         // RFFC507x registers as last written (or preset)
  std::array<unsigned, 16> max2830_writes{};   // writes per MAX2830 register
  std::array<unsigned, 31> rffc507x_writes{};  // writes per RFFC507x register
  uint16_t board_gpo = 0;                      // last DEV_GPO wValue (the board control word)
  uint16_t user_gpo = 0;                       // last USER_GPO wValue
  bool streaming = false;                      // last STREAM request: wValue 1 on, 0 off
  unsigned stream_starts = 0;
  unsigned stream_stops = 0;
  unsigned resets = 0;  // RESET requests received
  unsigned dev_gpo_writes = 0;
  std::vector<Fx3Command> fx3_commands;       // unknown data-less OUT requests, in order
  std::vector<uint8_t> firmware;              // the firmware store (size = firmware_size)
  std::vector<bool> firmware_blocks_written;  // per 1024-byte block: written by FW_WRITE
  bool firmware_write_protected = false;      // FW_WRITE acknowledged but not stored
};

// Request behaviour (everything the firmware would do; anything else stalls):
// - INFO (0xE8, IN) wValue 0/1/2: the text set with set_info plus a NUL, cut to wLength;
//   a text set to nullopt, or another wValue, stalls.
// - I2C (0xE7) at wValue 0x60: OUT writes registers from its first byte on, the register
//   pointer then follows the last written register (a 1-byte write only sets the pointer);
//   IN returns wLength registers from the pointer, which advances (wrapping at 256).
//   Any other I2C address stalls (no acknowledge).
// - MAX2830 (0xE5, OUT, 3 bytes: register, low, high): stores the 16-bit value for
//   register 0..15; another length or register stalls.
// - RFFC507x (0xE6): OUT 3 bytes as above for register 0..30; IN with wValue = register
//   0..30 returns its value, 2 bytes little-endian; other registers stall.
// - DEV_GPO (0xE4), USER_GPO (0xE3): store wValue. STREAM (0xE1): wValue 1 on, 0 off.
//   RESET (0xE0): counted. FW_WRITE (0xED, OUT, wIndex = block, 1024 bytes) stores the
//   block; FW_READ (0xEC, IN, wIndex = block) returns it (cut to wLength); a block beyond
//   the store, or a write of another length, stalls.
// - Any other vendor OUT request without data: accepted and recorded as an Fx3Command.
class ClassicBoard final : public DeviceModel {
 public:
  // Initial texts: "2.1.0", "2.4.0", "Nov 10 2026" for wValue 0, 1, 2. Firmware store of
  // 262144 bytes (256 blocks) holding byte i = i % 251. Every register 0.
  ClassicBoard();

  // The identification text answered for wValue `which` (0, 1, 2); nullopt makes it fail.
  void set_info(uint16_t which, std::optional<std::string> text);
  // Presets a register as if the chip held it (what reads return until the next write).
  void set_si5351c_register(uint8_t reg, uint8_t value);
  void set_rffc507x_register(uint8_t reg, uint16_t value);
  // Resizes the firmware store (blocks beyond it stall), keeping the content in front.
  void set_firmware_size(size_t bytes);
  // Replaces the store content; its size becomes the store size.
  void set_firmware(std::vector<uint8_t> content);
  // A worn-out store: FW_WRITE blocks are acknowledged but the content stays as it was.
  void set_firmware_write_protected(bool on);

  // What the chips are set to, decoded from their registers as the board's hardware would
  // act on them (40 MHz references, 800 MHz PLL):
  // the frequency tuned (from the RF path in the board control word, the MAX2830 synthesizer
  // and the RFFC507x LO), 0 before any tuning;
  double tuned_hz() const;
  // the sample rate (Si5351C multisynth 2), 0 before any rate was set;
  double sample_rate_hz() const;
  // whether the in-phase lane is in the even words for the current RF path (the mixer with
  // its LO above the wanted frequency inverts the spectrum, which the wiring undoes).
  bool i_in_even_words() const;
  // All of the above with the stream starts counted, for a SignalGenerator.
  SignalConditions signal_conditions() const;

  ClassicBoardState state() const;  // a copy, taken under the board's lock
  uint16_t board_gpo() const;
  bool streaming() const;

  ControlReply handle_control(const ControlSetup& setup,
                              std::span<const uint8_t> out_data) override;

 private:
  ControlReply handle_i2c(const ControlSetup& setup, std::span<const uint8_t> out_data);
  ControlReply handle_firmware(const ControlSetup& setup, std::span<const uint8_t> out_data);

  mutable std::mutex mutex_;
  ClassicBoardState state_;
  std::array<std::optional<std::string>, 3> info_;
};

}  // namespace usbemu
