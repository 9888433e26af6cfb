// The kestrel receiver's firmware: vendor requests and commands decoded into the firmware's
// state, and sample buffers marked with flags and scan tags.
#include "usbemu/kestrel_board.h"

#include <algorithm>

namespace usbemu {

using namespace kestrel_req;

namespace {
constexpr uint8_t kVendorIn = 0xC0;
constexpr uint8_t kVendorOut = 0x40;
// The default firmware image is 192 blocks of kFirmwareBlock bytes each.
constexpr size_t kDefaultFirmwareBytes = 192 * kFirmwareBlock;
constexpr size_t kScanEntryBytes = 8;
constexpr size_t kMinScanEntries = 2;
constexpr size_t kMaxScanEntries = 256;
constexpr size_t kUnitBytes = 16384;

// Reads eight bytes from `at` as a little-endian value; bytes 01 02 00 00 00 00 00 00 give 0x0201.
// The caller must make sure eight bytes are there.
uint64_t le64(std::span<const uint8_t> p, size_t at) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v |= uint64_t{p[at + i]} << (8 * i);
  return v;
}

// Word `word` is the little-endian 16-bit value at bytes 2·word and 2·word+1.
uint16_t word_at(std::span<uint8_t> b, size_t word) {
  return static_cast<uint16_t>(b[2 * word] | (b[2 * word + 1] << 8));
}

void set_word(std::span<uint8_t> b, size_t word, uint16_t value) {
  b[2 * word] = static_cast<uint8_t>(value & 0xFF);
  b[2 * word + 1] = static_cast<uint8_t>(value >> 8);
}
}  // namespace

// The tag is four words: the low 14 bits of words 0 and 1 become 0x2AAA and 0x1555 with their top
// two bits kept, and words 2 and 3 hold the tag. It goes at byte 0, or at byte kUnitBytes (16384)
// when exchanged. For example, straight, not exchanged, with tag 3: the words become 0xAAAA,
// 0x9555, 3, 3.
void apply_kestrel_marks(const KestrelBufferMarks& marks, std::span<uint8_t> buffer) {
  if (marks.scan_tag) {
    const size_t at = marks.exchanged ? kUnitBytes : 0;
    if (buffer.size() >= at + 8) {
      std::span<uint8_t> tag = buffer.subspan(at);
      set_word(tag, 0, static_cast<uint16_t>((word_at(tag, 0) & 0xC000) | 0x2AAA));
      set_word(tag, 1, static_cast<uint16_t>((word_at(tag, 1) & 0xC000) | 0x1555));
      set_word(tag, 2, *marks.scan_tag);
      set_word(tag, 3, *marks.scan_tag);
    }
  }
  // The flags go into the top two bits of the first two words, so a buffer of fewer than four
  // bytes is left unflagged.
  if (buffer.size() < 4) return;
  const uint16_t flags =
      static_cast<uint16_t>((marks.straight ? 0x8000 : 0) | (marks.exchanged ? 0x4000 : 0));
  for (size_t w = 0; w < 2; ++w) {
    set_word(buffer, w, static_cast<uint16_t>((word_at(buffer, w) & 0x3FFF) | flags));
  }
}

// The default firmware holds the byte pattern i % 251, so byte 251 is 0 again, and no block starts
// out as written.
KestrelBoard::KestrelBoard()
    : info_{std::string("3.0"), std::string("3.1.0"), std::string("Nov 12 2026")} {
  state_.firmware.resize(kDefaultFirmwareBytes);
  for (size_t i = 0; i < state_.firmware.size(); ++i) {
    state_.firmware[i] = static_cast<uint8_t>(i % 251);
  }
  state_.firmware_blocks_written.assign(kDefaultFirmwareBytes / kFirmwareBlock, false);
  state_.user_storage.assign(kUserStorageBytes, 0);
}

void KestrelBoard::set_info(uint16_t which, std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  if (which < info_.size()) info_[which] = std::move(text);
}

void KestrelBoard::set_firmware(std::vector<uint8_t> content) {
  std::lock_guard lock(mutex_);
  state_.firmware = std::move(content);
  // Block flags are rounded up: content of one and a half blocks gets two flags.
  state_.firmware_blocks_written.assign(
      (state_.firmware.size() + kFirmwareBlock - 1) / kFirmwareBlock, false);
}

void KestrelBoard::set_user_storage(std::vector<uint8_t> content) {
  std::lock_guard lock(mutex_);
  // Shorter content is padded with zeros and longer content is cut to kUserStorageBytes.
  content.resize(kUserStorageBytes, 0);
  state_.user_storage = std::move(content);
}

void KestrelBoard::set_scan_dwell(unsigned buffers) {
  std::lock_guard lock(mutex_);
  // A dwell of zero becomes 1, which also keeps the divisions in marks_for from dividing by zero.
  scan_dwell_ = buffers == 0 ? 1 : buffers;
}

void KestrelBoard::set_scan_settling(double seconds) {
  std::lock_guard lock(mutex_);
  scan_settling_s_ = seconds;
}

void KestrelBoard::set_marking(KestrelMarking marking) {
  std::lock_guard lock(mutex_);
  marking_ = std::move(marking);
}

// A marking function set by the test decides all marks. Without one, each call while scanning
// moves one buffer forward. With a dwell of 3 and two entries, steps 0 to 5 map to positions
// 0,0,0,1,1,1, and steps 0 and 3 carry tags 0 and 1. Step 6 wraps to position 0.
KestrelBufferMarks KestrelBoard::marks_for(uint64_t sequence) {
  KestrelMarking marking;
  {
    std::lock_guard lock(mutex_);
    if (!marking_) {
      KestrelBufferMarks marks;
      if (state_.scanning && !state_.scan_list.empty()) {
        // Each hop lasts scan_dwell_ buffers; its first buffer carries the tag.
        const uint64_t position = (scan_step_ / scan_dwell_) % state_.scan_list.size();
        if (scan_step_ % scan_dwell_ == 0) {
          marks.scan_tag = static_cast<uint16_t>(position);
          ++state_.scan_hops;
        }
        hop_hz_ = state_.scan_list[position];
        ++scan_step_;
      }
      return marks;
    }
    marking = marking_;
  }
  return marking(sequence);  // outside the lock: the test's function may ask for state()
}

// A missing content source leaves the buffer as it is and reports it full. Settling and marks are
// applied only on status 0, and only to the reported length, clipped to the buffer.
BulkSource KestrelBoard::samples(BulkSource content) {
  return [this, content = std::move(content)](uint64_t sequence, std::span<uint8_t> buffer) {
    // The marks first: they choose the hop whose frequency the content is rendered at.
    const KestrelBufferMarks marks = marks_for(sequence);
    BulkCompletion completion = content ? content(sequence, buffer) : BulkCompletion::full();
    const size_t filled = std::min(buffer.size(), completion.length.value_or(buffer.size()));
    if (completion.status == 0 && marks.scan_tag) settle(buffer.first(filled), marks);
    if (completion.status == 0) apply_kestrel_marks(marks, buffer.first(filled));
    return completion;
  };
}

void KestrelBoard::settle(std::span<uint8_t> buffer, const KestrelBufferMarks& marks) const {
  size_t samples = 0;
  {
    std::lock_guard lock(mutex_);
    samples = static_cast<size_t>(scan_settling_s_ * static_cast<double>(state_.sample_rate_hz));
  }
  // The carrier at a quarter of the rate: I, Q = A·(1, 0), (0, 1), (−1, 0), (0, −1), ...
  constexpr int kAmplitude = 8000;
  constexpr size_t kTagSamples = 2;
  const size_t first = marks.exchanged ? kUnitBytes / 4 : 0;
  const size_t end = std::min(buffer.size() / 4, first + kTagSamples + samples);
  for (size_t s = first + kTagSamples; s < end; ++s) {
    static constexpr int kI[] = {1, 0, -1, 0}, kQ[] = {0, 1, 0, -1};
    set_word(buffer, 2 * s, static_cast<uint16_t>(8192 + kAmplitude * kI[s % 4]));
    set_word(buffer, 2 * s + 1, static_cast<uint16_t>(8192 + kAmplitude * kQ[s % 4]));
  }
}

KestrelBoardState KestrelBoard::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

uint64_t KestrelBoard::frequency_hz() const {
  std::lock_guard lock(mutex_);
  return state_.frequency_hz;
}

uint64_t KestrelBoard::sample_rate_hz() const {
  std::lock_guard lock(mutex_);
  return state_.sample_rate_hz;
}

bool KestrelBoard::streaming() const {
  std::lock_guard lock(mutex_);
  return state_.streaming;
}

bool KestrelBoard::scanning() const {
  std::lock_guard lock(mutex_);
  return state_.scanning;
}

SignalConditions KestrelBoard::signal_conditions() const {
  std::lock_guard lock(mutex_);
  SignalConditions c;
  // While scanning, the frequency of the current hop is reported once marks_for has picked one.
  // Otherwise the tuned frequency is reported.
  c.tuned_hz = static_cast<double>(state_.scanning && hop_hz_ ? *hop_hz_ : state_.frequency_hz);
  c.rate_hz = static_cast<double>(state_.sample_rate_hz);
  c.i_in_even_words = true;
  c.first_word_flags = 0x8000;  // straight lane order, halves in order
  c.stream_starts = state_.stream_starts;
  return c;
}

// Only the vendor IN and OUT request types are accepted. Each case breaks to a stall when its
// direction or size is wrong. The lock is held for the whole call, so handle_command and
// handle_firmware run under it.
ControlReply KestrelBoard::handle_control(const ControlSetup& setup,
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
    case kCommand:
      if (!out) break;
      return handle_command(setup, out_data);
    case kUserRead:
      // The reply is exactly setup.length bytes taken from the start of user storage.
      if (!in || setup.length > kUserStorageBytes) break;
      return ControlReply::in(std::vector<uint8_t>(state_.user_storage.begin(),
                                                   state_.user_storage.begin() + setup.length));
    case kUserWrite:
      if (!out || out_data.size() > kUserStorageBytes) break;
      // The data is written from offset 0, and bytes past its end keep their values.
      std::copy(out_data.begin(), out_data.end(), state_.user_storage.begin());
      return ControlReply::ok();
    case kInfo: {
      // `value` selects the info string, which is sent with a terminating zero byte; an index that
      // is unset or out of range stalls.
      if (!in || setup.value >= info_.size() || !info_[setup.value]) break;
      const std::string& text = *info_[setup.value];
      std::vector<uint8_t> bytes(text.begin(), text.end());
      bytes.push_back(0);
      return ControlReply::in(std::move(bytes));
    }
    case kFwRead:
    case kFwWrite: return handle_firmware(setup, out_data);
    default:
      // Any other OUT request with no data stage is accepted and recorded in fx3_commands.
      // Everything else stalls.
      if (out && setup.length == 0) {
        state_.fx3_commands.push_back({setup.request, setup.value, setup.index});
        return ControlReply::ok();
      }
      break;
  }
  return ControlReply::stall();
}

// The command is carried in `value` and its small argument in `index`. A 64-bit argument must
// arrive as exactly eight data bytes, or the request stalls. Only accepted commands are appended
// to `commands`.
ControlReply KestrelBoard::handle_command(const ControlSetup& setup,
                                          std::span<const uint8_t> out_data) {
  using namespace kestrel_cmd;
  const uint16_t arg = setup.index;
  const bool has_u64 = out_data.size() == 8;
  switch (setup.value) {
    case kOpen:
      state_.opened = true;
      ++state_.opens;
      break;
    case kClose:
      state_.opened = false;
      state_.streaming = false;
      ++state_.closes;
      break;
    case kRxStart:
      state_.streaming = true;
      state_.stream_units = arg;
      ++state_.stream_starts;
      break;
    case kRxStop:
      state_.streaming = false;
      ++state_.stream_stops;
      break;
    case kFrequency:
      if (!has_u64) return ControlReply::stall();
      state_.frequency_hz = le64(out_data, 0);
      break;
    case kSampleRate:
      if (!has_u64) return ControlReply::stall();
      state_.sample_rate_hz = le64(out_data, 0);
      break;
    case kBandwidth:
      if (!has_u64) return ControlReply::stall();
      state_.bandwidth_hz = le64(out_data, 0);
      // Setting a fixed bandwidth switches automatic bandwidth off, and kAutoBandwidth switches it
      // back on.
      state_.auto_bandwidth_on = false;
      break;
    case kAutoBandwidth:
      if (!has_u64) return ControlReply::stall();
      state_.auto_bandwidth = le64(out_data, 0);
      state_.auto_bandwidth_on = true;
      break;
    case kDirectSampling: state_.direct_sampling = arg; break;
    case kClockSource: state_.clock_source = arg; break;
    case kLnaGain: state_.lna_gain = arg; break;
    case kVgaGain: state_.vga_gain = arg; break;
    case kUserGpo: state_.user_gpo = arg; break;
    case kScanStart: {
      // The scan list is 2 to 256 entries of eight bytes each: 24 bytes give three entries, while
      // 20 bytes or 8 bytes stall.
      const size_t entries = out_data.size() / kScanEntryBytes;
      if (out_data.size() % kScanEntryBytes != 0 || entries < kMinScanEntries ||
          entries > kMaxScanEntries) {
        return ControlReply::stall();
      }
      state_.scan_list.clear();
      for (size_t i = 0; i < entries; ++i) {
        state_.scan_list.push_back(le64(out_data, i * kScanEntryBytes));
      }
      state_.scanning = true;
      ++state_.scan_starts;
      // Restarting puts the next buffer at step 0, so it carries tag 0 for the first entry.
      scan_step_ = 0;
      hop_hz_.reset();
      break;
    }
    case kScanStop:
      state_.scanning = false;
      hop_hz_.reset();
      ++state_.scan_stops;
      break;
    default: return ControlReply::stall();
  }
  state_.commands.push_back({setup.value, arg, {out_data.begin(), out_data.end()}});
  return ControlReply::ok();
}

ControlReply KestrelBoard::handle_firmware(const ControlSetup& setup,
                                           std::span<const uint8_t> out_data) {
  // `index` is the block number. The last block may be partial: `room` is what remains of the
  // image from `offset`. With one and a half blocks of firmware, index 1 gives half a block of
  // room.
  const size_t offset = static_cast<size_t>(setup.index) * kFirmwareBlock;
  if (offset >= state_.firmware.size()) return ControlReply::stall();
  const size_t room = std::min(kFirmwareBlock, state_.firmware.size() - offset);
  if (setup.request == kFwWrite && setup.request_type == kVendorOut) {
    // A write must carry a full block, but only `room` bytes of it are kept.
    if (out_data.size() != kFirmwareBlock) return ControlReply::stall();
    std::copy_n(out_data.begin(), room,
                state_.firmware.begin() + static_cast<std::ptrdiff_t>(offset));
    // The index is in range because offset lies inside the firmware, whose block flags were sized
    // by rounding up.
    state_.firmware_blocks_written[setup.index] = true;
    return ControlReply::ok();
  }
  if (setup.request == kFwRead && setup.request_type == kVendorIn) {
    const auto first = state_.firmware.begin() + static_cast<std::ptrdiff_t>(offset);
    std::vector<uint8_t> block(first, first + static_cast<std::ptrdiff_t>(room));
    // A short last block is padded with 0xFF up to a full block.
    block.resize(kFirmwareBlock, 0xFF);
    return ControlReply::in(std::move(block));
  }
  // A firmware request whose direction does not match its request type stalls.
  return ControlReply::stall();
}

}  // namespace usbemu
