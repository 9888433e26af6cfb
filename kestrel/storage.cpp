// The firmware store (1024-byte blocks, the transfer shared with the classic library) and
// the user storage area of up to 256 bytes.
#include "device_record.h"
#include "firmware_transfer.h"
#include "transport.h"

namespace norva_sdr {

namespace {

// User transfers accept from 0 to this many bytes. A larger length is rejected before any request
// is sent.
constexpr int kUserStorageBytes = 256;

// Plugs this receiver's record type, error codes, request numbers and transport into the shared
// FirmwareTransfer template, so firmware image writes and reads use the common block logic.
struct KestrelFirmwarePolicy {
  using Record = norva_sdr_dev;
  static constexpr int kErrUnsupported = NORVA_SDR_ERR_UNSUPPORTED;
  static constexpr int kErrNoMem = NORVA_SDR_ERR_NO_MEM;
  static constexpr int kErrTransfer = NORVA_SDR_ERR_TRANSFER;
  static constexpr uint8_t kWriteRequest = NORVA_SDR_REQ_FW_WRITE;
  static constexpr uint8_t kReadRequest = NORVA_SDR_REQ_FW_READ;
  static constexpr uint16_t kDumpBlocks = 192;

  static int check(const Record* dev) { return check_record(dev); }
  // Reports the record as busy while sync mode is on, or while the atomic stream state is anything
  // but STREAM_IDLE.
  static bool streaming(const Record& dev) {
    return dev.sync_active != 0 || dev.stream_state.load() != STREAM_IDLE;
  }
  // The call is qualified because inside the struct an unqualified control_out would find this
  // static member itself rather than the transport function.
  static int control_out(Record* dev, uint8_t request, uint16_t value, uint16_t index,
                         uint8_t* data, uint16_t length) {
    return norva_sdr::control_out(dev, request, value, index, data, length);
  }
  static int control_in(Record* dev, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                        uint16_t length) {
    return norva_sdr::control_in(dev, request, value, index, data, length);
  }
};

using KestrelFirmware = norva::common::FirmwareTransfer<KestrelFirmwarePolicy>;

// One user-storage transfer: 0 when exactly `length` bytes moved, else NORVA_SDR_ERR_LIBUSB.
int user_transfer(norva_sdr_dev* dev, bool write, uint8_t* data, int length) {
  if (const int rc = check_record(dev); rc != NORVA_SDR_OK) return rc;
  if (length < 0 || length > kUserStorageBytes) return NORVA_SDR_ERR_BAD_PARAM;
  // This cast cannot truncate, because length has already been limited to the range 0..256.
  const auto len = static_cast<uint16_t>(length);
  const int result = write ? control_out(dev, NORVA_SDR_REQ_USER_WRITE, 0, 0, data, len)
                           : control_in(dev, NORVA_SDR_REQ_USER_READ, 0, 0, data, len);
  // A negative libusb code never equals a length of 0..256 in its low 16 bits.
  if (result < 0 || (result & 0xFFFF) != length) return NORVA_SDR_ERR_LIBUSB;
  return NORVA_SDR_OK;
}

}  // namespace

}  // namespace norva_sdr

extern "C" {

int norva_sdr_write_firmware(norva_sdr_dev_t* dev, const char* path, int verbose) {
  // Any nonzero verbose value turns on verbose output.
  return norva_sdr::KestrelFirmware::write_image(dev, path, verbose != 0);
}

int norva_sdr_read_firmware(norva_sdr_dev_t* dev, const char* path, int verbose) {
  return norva_sdr::KestrelFirmware::read_image(dev, path, verbose != 0);
}

// Read and write share user_transfer and differ only in direction. For example, a length of 300
// returns NORVA_SDR_ERR_BAD_PARAM with no USB traffic.
int norva_sdr_read_user(norva_sdr_dev_t* dev, uint8_t* data, int length) {
  return norva_sdr::user_transfer(dev, false, data, length);
}

int norva_sdr_write_user(norva_sdr_dev_t* dev, uint8_t* data, int length) {
  return norva_sdr::user_transfer(dev, true, data, length);
}

}  // extern "C"
