// The kestrel receiver's firmware as the emulation plays it: answers every request and
// command, decodes them into the state the firmware would hold (tuning, rate, filter, gains,
// scan list, streaming, storage), and marks the sample buffers the way the firmware does:
// lane-order and exchanged-halves flags in the first two words, scan tags while scanning.
#pragma once

#include "usbemu/bulk.h"
#include "usbemu/classic_board.h"
#include "usbemu/control.h"
#include "usbemu/signal.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace usbemu {

// Vendor requests of the kestrel receiver.
namespace kestrel_req {
inline constexpr uint8_t kReset = 0xE0;
inline constexpr uint8_t kCommand = 0xE1;
inline constexpr uint8_t kUserRead = 0xE3;
inline constexpr uint8_t kUserWrite = 0xE4;
inline constexpr uint8_t kInfo = 0xE8;
inline constexpr uint8_t kFwRead = 0xEC;
inline constexpr uint8_t kFwWrite = 0xED;
inline constexpr size_t kFirmwareBlock = 1024;
inline constexpr size_t kUserStorageBytes = 256;
}  // namespace kestrel_req

// Firmware commands: wValue of kestrel_req::kCommand.
namespace kestrel_cmd {
inline constexpr uint16_t kOpen = 0x00;
inline constexpr uint16_t kClose = 0x01;
inline constexpr uint16_t kRxStart = 0x02;
inline constexpr uint16_t kRxStop = 0x03;
inline constexpr uint16_t kFrequency = 0x10;
inline constexpr uint16_t kSampleRate = 0x11;
inline constexpr uint16_t kBandwidth = 0x12;
inline constexpr uint16_t kAutoBandwidth = 0x13;
inline constexpr uint16_t kDirectSampling = 0x20;
inline constexpr uint16_t kClockSource = 0x21;
inline constexpr uint16_t kLnaGain = 0x22;
inline constexpr uint16_t kVgaGain = 0x23;
inline constexpr uint16_t kUserGpo = 0x30;
inline constexpr uint16_t kScanStart = 0x40;
inline constexpr uint16_t kScanStop = 0x41;
}  // namespace kestrel_cmd

// One accepted firmware command, in arrival order.
struct KestrelCommand {
  uint16_t command = 0;   // wValue
  uint16_t argument = 0;  // wIndex
  std::vector<uint8_t> payload;
};

// Everything the firmware holds, as one snapshot. 64-bit values are the payloads as sent.
struct KestrelBoardState {
  bool opened = false;  // between OPEN and CLOSE
  unsigned opens = 0;
  unsigned closes = 0;
  unsigned resets = 0;
  uint64_t frequency_hz = 0;
  uint64_t sample_rate_hz = 0;
  uint64_t bandwidth_hz = 0;       // last fixed bandwidth
  uint64_t auto_bandwidth = 0;     // last automatic factor, times 1024
  bool auto_bandwidth_on = false;  // the automatic factor was set after the fixed bandwidth
  uint16_t lna_gain = 0;
  uint16_t vga_gain = 0;
  uint16_t direct_sampling = 0;
  uint16_t clock_source = 0;
  uint16_t user_gpo = 0;
  std::vector<uint64_t> scan_list;
  bool scanning = false;
  unsigned scan_starts = 0;
  unsigned scan_stops = 0;
  uint64_t scan_hops = 0;  // hops made through scan lists (tagged buffers, default marking)
  bool streaming = false;
  uint16_t stream_units = 0;  // buffer length of the last RX_START, in 4096-sample units
  unsigned stream_starts = 0;
  unsigned stream_stops = 0;
  std::vector<uint8_t> user_storage;  // 256 bytes
  std::vector<uint8_t> firmware;      // the firmware store
  std::vector<bool> firmware_blocks_written;
  std::vector<KestrelCommand> commands;  // every accepted command, in order
  std::vector<Fx3Command> fx3_commands;  // unknown data-less OUT requests, in order
};

// How the firmware marks one buffer (bits 15 and 14 of words 0 and 1, the scan tag).
struct KestrelBufferMarks {
  bool straight = true;    // bit 15: lane 0 from the even words
  bool exchanged = false;  // bit 14: in each 32768-byte chunk the second half came first
  // A scan tag with this position, at the start of the half taken first (byte 0, or byte
  // 16384 when exchanged): words 0x2AAA, 0x1555, position, position.
  std::optional<uint16_t> scan_tag;
};

// Chooses the marks of the `sequence`-th bulk buffer (as BulkSource numbers them).
using KestrelMarking = std::function<KestrelBufferMarks(uint64_t sequence)>;

// Request behaviour (anything else stalls):
// - CMD (0xE1, OUT): wValue is the command. FREQUENCY, SAMPLERATE, BANDWIDTH, AUTO_BANDWIDTH
//   need an 8-byte little-endian payload; SCAN_START a payload of 2..256 entries of 8 bytes;
//   the others take wIndex as their argument. Unknown commands stall.
// - INFO (0xE8, IN) wValue 0/1/2: the text plus a NUL, cut to wLength; nullopt stalls.
// - USER_READ (0xE3, IN) / USER_WRITE (0xE4, OUT): up to 256 bytes from the storage start.
// - FW_WRITE (0xED, OUT, wIndex = block, 1024 bytes), FW_READ (0xEC, IN): the store; a
//   block beyond it stalls. RESET (0xE0, OUT): counted.
// - Any other vendor OUT request without data: accepted and recorded as an Fx3Command.
class KestrelBoard final : public DeviceModel {
 public:
  // Initial texts: "3.0", "3.1.0", "Nov 12 2026" for wValue 0, 1, 2 (a firmware version
  // beginning with '3': the 9-rate table). Firmware store of 192 blocks holding byte
  // i = i % 251; user storage of 256 zero bytes.
  KestrelBoard();

  void set_info(uint16_t which, std::optional<std::string> text);
  void set_firmware(std::vector<uint8_t> content);  // its size becomes the store size
  void set_user_storage(std::vector<uint8_t> content);

  // The marks of every buffer from now on. Default: straight lane order, halves in order,
  // and while scanning a tag on the first buffer of each hop, the positions stepping through
  // the list.
  void set_marking(KestrelMarking marking);
  // How many buffers each hop of a scan lasts (default 1, at least 1): the first carries the
  // hop's tag, the others none. While scanning the signal is rendered at the hop's frequency.
  void set_scan_dwell(unsigned buffers);
  // How long the tuner takes to settle after a hop of a scan list: that much of the start of
  // each hop's first buffer (after the tag) holds a strong carrier a quarter of the rate above
  // the hop (-12 dBFS), not the antenna's signal. Default 0.
  void set_scan_settling(double seconds);

  // A bulk source for Device::set_bulk_source: `content` fills the buffer (a test signal,
  // the signal generator's tone and noise...), then the board puts its marks on it.
  BulkSource samples(BulkSource content);

  KestrelBoardState state() const;  // a copy, taken under the board's lock
  // Decoded settings, for a signal generator that places its tone relative to them.
  uint64_t frequency_hz() const;
  uint64_t sample_rate_hz() const;
  bool streaming() const;
  bool scanning() const;
  // All of the above for a SignalGenerator: straight lane order, stream starts counted.
  SignalConditions signal_conditions() const;

  ControlReply handle_control(const ControlSetup& setup,
                              std::span<const uint8_t> out_data) override;

 private:
  ControlReply handle_command(const ControlSetup& setup, std::span<const uint8_t> out_data);
  ControlReply handle_firmware(const ControlSetup& setup, std::span<const uint8_t> out_data);
  KestrelBufferMarks marks_for(uint64_t sequence);
  // Overwrites the settling samples at the start of a hop's first buffer.
  void settle(std::span<uint8_t> buffer, const KestrelBufferMarks& marks) const;

  mutable std::mutex mutex_;
  KestrelBoardState state_;
  std::array<std::optional<std::string>, 3> info_;
  KestrelMarking marking_;
  uint64_t scan_step_ = 0;  // buffers delivered since the scan list was set
  unsigned scan_dwell_ = 1;
  double scan_settling_s_ = 0.0;
  std::optional<uint64_t> hop_hz_;  // the hop's frequency while scanning
};

// Puts `marks` on a buffer (flags in words 0 and 1, tag where the marks place it).
void apply_kestrel_marks(const KestrelBufferMarks& marks, std::span<uint8_t> buffer);

}  // namespace usbemu
