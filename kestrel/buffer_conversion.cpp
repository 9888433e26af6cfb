// Whole-buffer conversion of the kestrel receiver and the exported conversion entry points.
//
// The firmware marks every buffer in bits 15 and 14 of its first two words (read together as
// word 0 AND word 1): bit 15 gives the lane order, bit 14 says that in each 32768-byte chunk
// the second half was taken before the first. The arithmetic itself is the shared kernel's.
#include "buffer_conversion.h"

#include <cstring>

#include "sample_conversion.h"

namespace norva_sdr {

namespace {

constexpr uint16_t kFlagStraightOrder = 0x8000;
constexpr uint16_t kFlagExchangedHalves = 0x4000;

uint16_t word_at(const uint8_t* raw, uint64_t byte_offset) {
  return static_cast<uint16_t>(raw[byte_offset] | (raw[byte_offset + 1] << 8));
}

}  // namespace

void convert_stretch(norva_sdr_dev& dev, const void* raw, uint64_t bytes, float* out) {
  norva::common::ConversionState state = norva::common::conversion_state_of(dev);
  norva::common::convert(state, raw, bytes, out, norva::common::kKestrelCalibrationFactor);
}

void calibrate(norva_sdr_dev& dev, const void* raw, uint64_t bytes) {
  norva::common::ConversionState state = norva::common::conversion_state_of(dev);
  norva::common::calibrate(state, raw, bytes, norva::common::kKestrelCalibrationFactor);
}

void convert_buffer(norva_sdr_dev& dev, uint8_t* raw, uint64_t bytes, float* out) {
  // A buffer too short to hold both flag words keeps the lane order of the last one.
  bool exchanged = false;
  if (bytes >= 4) {
    const uint16_t flags = word_at(raw, 0) & word_at(raw, 2);
    dev.iq_order = (flags & kFlagStraightOrder) != 0 ? 1 : 0;
    exchanged = (flags & kFlagExchangedHalves) != 0;
  }
  if (dev.scan_active != 0) take_scan_tag(dev, raw, bytes, exchanged ? kUnitBytes : 0);
  if (dev.direct_sampling == 0) calibrate(dev, raw, bytes / 16);

  if (!exchanged) {
    convert_stretch(dev, raw, bytes, out);
    return;
  }
  // The half taken first goes out first; bytes after the last whole chunk stay unconverted.
  constexpr uint64_t kFloatsPerUnit = kUnitBytes / 2;
  for (uint64_t c = 0; c < bytes / kChunkBytes; ++c) {
    const uint8_t* chunk = raw + kChunkBytes * c;
    float* chunk_out = out + 2 * kFloatsPerUnit * c;
    convert_stretch(dev, chunk + kUnitBytes, kUnitBytes, chunk_out);
    convert_stretch(dev, chunk, kUnitBytes, chunk_out + kFloatsPerUnit);
  }
}

}  // namespace norva_sdr

extern "C" {

void norva_sdr_convert_all(norva_sdr_dev_t* dev, void* raw, uint64_t bytes, float* out) {
  if (dev == nullptr) return;
  norva_sdr::convert_buffer(*dev, static_cast<uint8_t*>(raw), bytes, out);
}

void norva_sdr_convert_buff(norva_sdr_dev_t* dev, void* raw, uint64_t bytes, float* out) {
  if (dev == nullptr) return;
  norva_sdr::convert_stretch(*dev, raw, bytes, out);
}

void norva_sdr_calibrate(norva_sdr_dev_t* dev, void* raw, uint64_t bytes) {
  if (dev == nullptr) return;
  norva_sdr::calibrate(*dev, raw, bytes);
}

}  // extern "C"
