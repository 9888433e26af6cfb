// Writing and reading the receiver's firmware store in 1024-byte blocks (the transfer itself
// is shared with the kestrel library: receiver_common/firmware_transfer.h).
#include "device_record.h"
#include "firmware_transfer.h"
#include "transport.h"

namespace norva {

namespace {

// Policy for common::FirmwareTransfer that supplies the classic library's error codes, request
// numbers, dump size, record check, streaming test and control-transfer hooks.
struct ClassicFirmwarePolicy {
  using Record = norva_dev;
  static constexpr int kErrUnsupported = NORVA_ERR_UNSUPPORTED;
  static constexpr int kErrNoMem = NORVA_ERR_NO_MEM;
  static constexpr int kErrTransfer = NORVA_ERR_TRANSFER;
  static constexpr uint8_t kWriteRequest = NORVA_REQ_FW_WRITE;
  static constexpr uint8_t kReadRequest = NORVA_REQ_FW_READ;
  // read_firmware dumps this many 1024-byte blocks, which is 133120 bytes.
  static constexpr uint16_t kDumpBlocks = 130;

  static int check(const Record* dev) { return check_record(dev); }
  // Firmware transfers are refused while synchronous mode is on or the asynchronous stream is in
  // any state other than idle, including starting and cancelling.
  static bool streaming(const Record& dev) {
    return dev.sync_active != 0 || dev.stream_state.load() != STREAM_IDLE;
  }
  static int control_out(Record* dev, uint8_t request, uint16_t value, uint16_t index,
                         uint8_t* data, uint16_t length) {
    // Qualified with the namespace because the unqualified name inside this struct would find this
    // static member and call itself.
    return norva::control_out(dev, request, value, index, data, length);
  }
  static int control_in(Record* dev, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                        uint16_t length) {
    return norva::control_in(dev, request, value, index, data, length);
  }
};

using ClassicFirmware = common::FirmwareTransfer<ClassicFirmwarePolicy>;

}  // namespace

}  // namespace norva

extern "C" {

int norva_rx_write_firmware(norva_dev_t* dev, const char* path, int verbose) {
  // Any non-zero verbose value enables progress output.
  return norva::ClassicFirmware::write_image(dev, path, verbose != 0);
}

int norva_rx_read_firmware(norva_dev_t* dev, const char* path, int verbose) {
  return norva::ClassicFirmware::read_image(dev, path, verbose != 0);
}

}  // extern "C"
