// The classic receiver's firmware: vendor requests decoded into the board's chip state.
#include "usbemu/classic_board.h"

#include <algorithm>

namespace usbemu {

using namespace classic_req;

namespace {
// Exact request-type bytes for vendor requests to the device: 0xC0 for IN, 0x40 for OUT;
// handle_control stalls any other.
constexpr uint8_t kVendorIn = 0xC0;
constexpr uint8_t kVendorOut = 0x40;
constexpr size_t kDefaultFirmwareBytes = 256 * kFirmwareBlock;

// Little-endian 16 bits at p[at] and p[at+1]: bytes 0x34, 0x12 give 0x1234; at + 1 must be in
// range.
uint16_t le16(std::span<const uint8_t> p, size_t at) {
  return static_cast<uint16_t>(p[at] | (p[at + 1] << 8));
}
}  // namespace

ClassicBoard::ClassicBoard()
    : info_{std::string("2.1.0"), std::string("2.4.0"), std::string("Nov 10 2026")} {
  // The default store is 256 blocks of the repeating bytes 0 to 250, none marked as written.
  state_.firmware.resize(kDefaultFirmwareBytes);
  for (size_t i = 0; i < state_.firmware.size(); ++i) {
    state_.firmware[i] = static_cast<uint8_t>(i % 251);
  }
  state_.firmware_blocks_written.assign(kDefaultFirmwareBytes / kFirmwareBlock, false);
}

void ClassicBoard::set_info(uint16_t which, std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  // Indexes past the end are ignored; nullopt makes the INFO request for that index stall.
  if (which < info_.size()) info_[which] = std::move(text);
}

void ClassicBoard::set_si5351c_register(uint8_t reg, uint8_t value) {
  std::lock_guard lock(mutex_);
  state_.si5351c[reg] = value;
}

void ClassicBoard::set_rffc507x_register(uint8_t reg, uint16_t value) {
  std::lock_guard lock(mutex_);
  if (reg < state_.rffc507x.size()) state_.rffc507x[reg] = value;
}

void ClassicBoard::set_firmware_size(size_t bytes) {
  std::lock_guard lock(mutex_);
  // Growing pads with 0xFF and rounds the written flags up to whole blocks (2.5 blocks give 3
  // flags), keeping existing flags.
  state_.firmware.resize(bytes, 0xFF);
  state_.firmware_blocks_written.resize((bytes + kFirmwareBlock - 1) / kFirmwareBlock, false);
}

void ClassicBoard::set_firmware(std::vector<uint8_t> content) {
  std::lock_guard lock(mutex_);
  state_.firmware = std::move(content);
  state_.firmware_blocks_written.assign(
      (state_.firmware.size() + kFirmwareBlock - 1) / kFirmwareBlock, false);
}

void ClassicBoard::set_firmware_write_protected(bool on) {
  std::lock_guard lock(mutex_);
  state_.firmware_write_protected = on;
}

ClassicBoardState ClassicBoard::state() const {
  std::lock_guard lock(mutex_);
  // A copy taken under the lock, firmware store included.
  return state_;
}

uint16_t ClassicBoard::board_gpo() const {
  std::lock_guard lock(mutex_);
  return state_.board_gpo;
}

bool ClassicBoard::streaming() const {
  std::lock_guard lock(mutex_);
  return state_.streaming;
}

ControlReply ClassicBoard::handle_control(const ControlSetup& setup,
                                          std::span<const uint8_t> out_data) {
  std::lock_guard lock(mutex_);
  const bool out = setup.request_type == kVendorOut;
  const bool in = setup.request_type == kVendorIn;
  if (!out && !in) return ControlReply::stall();

  switch (setup.request) {
    case kReset:
      if (!out) break;
      ++state_.resets;
      return ControlReply::ok();
    case kStream:
      if (!out || setup.value > 1) break;
      state_.streaming = setup.value == 1;
      // A start while already streaming still counts; the signal source sees stream_starts change
      // and begins a new stream.
      ++(state_.streaming ? state_.stream_starts : state_.stream_stops);
      return ControlReply::ok();
    case kUserGpo:
      if (!out) break;
      state_.user_gpo = setup.value;
      return ControlReply::ok();
    case kDevGpo:
      if (!out) break;
      state_.board_gpo = setup.value;
      ++state_.dev_gpo_writes;
      return ControlReply::ok();
    case kMax2830:
      // Payload: register number, then value low byte first; other lengths or registers stall. The
      // per-register write count lets the tuning decoder tell whether register 3 was set.
      if (!out || out_data.size() != 3 || out_data[0] >= state_.max2830.size()) break;
      state_.max2830[out_data[0]] = le16(out_data, 1);
      ++state_.max2830_writes[out_data[0]];
      return ControlReply::ok();
    case kRffc507x:
      if (out) {
        if (out_data.size() != 3 || out_data[0] >= state_.rffc507x.size()) break;
        state_.rffc507x[out_data[0]] = le16(out_data, 1);
        ++state_.rffc507x_writes[out_data[0]];
        return ControlReply::ok();
      }
      // A read takes the register from wValue and answers low byte first.
      if (setup.value >= state_.rffc507x.size()) break;
      return ControlReply::in({static_cast<uint8_t>(state_.rffc507x[setup.value] & 0xFF),
                               static_cast<uint8_t>(state_.rffc507x[setup.value] >> 8)});
    // The helpers run under the lock taken above and lock nothing themselves.
    case kI2c: return handle_i2c(setup, out_data);
    case kInfo: {
      // The text goes out with a terminating NUL; unset entries stall.
      if (!in || setup.value >= info_.size() || !info_[setup.value]) break;
      const std::string& text = *info_[setup.value];
      std::vector<uint8_t> bytes(text.begin(), text.end());
      bytes.push_back(0);
      return ControlReply::in(std::move(bytes));
    }
    case kFwRead:
    case kFwWrite: return handle_firmware(setup, out_data);
    default:
      // What the controller does with commands it does not know is its own business; the
      // board accepts data-less OUT commands and records them.
      if (out && setup.length == 0) {
        state_.fx3_commands.push_back({setup.request, setup.value, setup.index});
        return ControlReply::ok();
      }
      break;
  }
  return ControlReply::stall();
}

ControlReply ClassicBoard::handle_i2c(const ControlSetup& setup,
                                      std::span<const uint8_t> out_data) {
  // Only kSi5351cAddress answers; any other address stalls.
  if (setup.value != kSi5351cAddress) return ControlReply::stall();  // nobody acknowledges
  if (setup.request_type == kVendorOut) {
    if (out_data.empty()) return ControlReply::ok();
    uint8_t reg = out_data[0];
    // The first byte sets the register pointer and the rest fill consecutive registers: writing
    // {58, a, b} sets 58 and 59 and leaves the pointer at 60. An empty write changes nothing.
    for (size_t i = 1; i < out_data.size(); ++i) state_.si5351c[reg++] = out_data[i];
    state_.si5351c_pointer = reg;  // the chip's register pointer auto-increments
    return ControlReply::ok();
  }
  std::vector<uint8_t> bytes(setup.length);
  // A read returns wLength bytes from the pointer onward, advancing it, so the next read continues
  // there.
  for (uint8_t& b : bytes) b = state_.si5351c[state_.si5351c_pointer++];
  return ControlReply::in(std::move(bytes));
}

ControlReply ClassicBoard::handle_firmware(const ControlSetup& setup,
                                           std::span<const uint8_t> out_data) {
  const size_t offset = static_cast<size_t>(setup.index) * kFirmwareBlock;
  // Block wIndex starts at wIndex × kFirmwareBlock; a block past the end stalls, and room clips
  // the last block when the store is not a whole number of blocks.
  if (offset >= state_.firmware.size()) return ControlReply::stall();
  const size_t room = std::min(kFirmwareBlock, state_.firmware.size() - offset);
  if (setup.request == kFwWrite && setup.request_type == kVendorOut) {
    if (out_data.size() != kFirmwareBlock) return ControlReply::stall();
    // A full block is always required; with write protection the content stays but the block is
    // still acknowledged and marked written.
    if (!state_.firmware_write_protected) {
      std::copy_n(out_data.begin(), room,
                  state_.firmware.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    state_.firmware_blocks_written[setup.index] = true;
    return ControlReply::ok();
  }
  if (setup.request == kFwRead && setup.request_type == kVendorIn) {
    const auto first = state_.firmware.begin() + static_cast<std::ptrdiff_t>(offset);
    std::vector<uint8_t> block(first, first + static_cast<std::ptrdiff_t>(room));
    // A short last block is padded with 0xFF to a full block.
    block.resize(kFirmwareBlock, 0xFF);
    return ControlReply::in(std::move(block));
  }
  return ControlReply::stall();
}

}  // namespace usbemu
