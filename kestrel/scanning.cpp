// Frequency scanning: the firmware steps through a list on its own and tags the first buffer
// taken at each list position; the library hands over the list and reads the tags back.
#include <cstring>

#include "buffer_conversion.h"
#include "device_record.h"
#include "transport.h"

namespace norva_sdr {

namespace {

constexpr uint32_t kMinScanEntries = 2;
constexpr uint32_t kMaxScanEntries = 256;
constexpr uint16_t kTagWord0 = 0x2AAA;
constexpr uint16_t kTagWord1 = 0x1555;
constexpr uint16_t kSampleBits = 0x3FFF;
constexpr uint64_t kTagBytes = 8;  // two complex samples

uint16_t word_at(const uint8_t* raw, uint64_t byte_offset) {
  return static_cast<uint16_t>(raw[byte_offset] | (raw[byte_offset + 1] << 8));
}

}  // namespace

void take_scan_tag(norva_sdr_dev& dev, uint8_t* raw, uint64_t bytes, uint64_t at) {
  dev.scan_position = -1;
  // The tag and the two samples that replace it must lie inside the buffer.
  if (bytes < at + 2 * kTagBytes) return;
  uint8_t* tag = raw + at;
  if ((word_at(tag, 0) & kSampleBits) != kTagWord0 ||
      (word_at(tag, 2) & kSampleBits) != kTagWord1) {
    return;
  }
  dev.scan_position = word_at(tag, 4) & word_at(tag, 6);
  std::memmove(tag, tag + kTagBytes, kTagBytes);
}

}  // namespace norva_sdr

using norva_sdr::check_record;

extern "C" {

int norva_sdr_start_scan(norva_sdr_dev_t* dev, const uint64_t* frequencies, uint32_t count) {
  if (const int rc = check_record(dev); rc != NORVA_SDR_OK) return rc;
  if (frequencies == nullptr || count < norva_sdr::kMinScanEntries ||
      count > norva_sdr::kMaxScanEntries) {
    return NORVA_SDR_ERR_UNSUPPORTED;
  }
  // The entries go out byte for byte, as the host laid them out.
  const auto bytes = static_cast<uint16_t>(count * sizeof(uint64_t));
  uint8_t payload[norva_sdr::kMaxScanEntries * sizeof(uint64_t)];
  std::memcpy(payload, frequencies, bytes);
  const int moved =
      norva_sdr::control_out(dev, NORVA_SDR_REQ_CMD, NORVA_SDR_CMD_SCAN_START, 0, payload, bytes);
  if (moved != bytes) return moved;
  dev->scan_active = 1;
  return NORVA_SDR_OK;
}

int norva_sdr_stop_scan(norva_sdr_dev_t* dev) {
  if (const int rc = check_record(dev); rc != NORVA_SDR_OK) return rc;
  const int result = norva_sdr::send_command(dev, NORVA_SDR_CMD_SCAN_STOP, 0);
  if (result == 0) {
    dev->scan_active = 0;
    dev->scan_position = -1;
  }
  return result;
}

int norva_sdr_get_scan_index(norva_sdr_dev_t* dev) {
  if (const int rc = check_record(dev); rc != NORVA_SDR_OK) return rc;
  return dev->scan_position;
}

int norva_sdr_is_scanning(norva_sdr_dev_t* dev) {
  if (const int rc = check_record(dev); rc != NORVA_SDR_OK) return rc;
  return dev->scan_active;
}

}  // extern "C"
