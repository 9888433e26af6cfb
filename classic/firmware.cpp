// Writing and reading the receiver's firmware store in 1024-byte blocks.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device_record.h"
#include "transport.h"

namespace norva::firmware {

namespace {

constexpr long kBlockBytes = 1024;
constexpr long kMaxImageBytes = 262112;  // 256 blocks less 32 bytes
constexpr uint16_t kDumpBlocks = 130;

// Common entry checks: record, then no streaming of either kind.
int entry_check(const norva_dev *dev) {
    if (const int rc = check_record(dev); rc != NORVA_OK) return rc;
    if (dev->sync_active != 0 || dev->stream_state.load() != STREAM_IDLE) return NORVA_ERR_UNSUPPORTED;
    return NORVA_OK;
}

bool block_moved(int result) { return (result & 0xFFFF) == kBlockBytes; }

}  // namespace

int write_image(norva_dev *dev, const char *path, bool verbose) {
    if (const int rc = entry_check(dev); rc != NORVA_OK) return rc;
    if (path == nullptr) return NORVA_ERR_UNSUPPORTED;
    std::FILE *file = std::fopen(path, "rb");
    if (file == nullptr) return NORVA_ERR_UNSUPPORTED;
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    if (size < 1 || size > kMaxImageBytes) {
        std::fclose(file);
        return NORVA_ERR_UNSUPPORTED;
    }
    const long blocks = (size + kBlockBytes - 1) / kBlockBytes;
    // calloc: the tail of the last block is zero-filled.
    auto *image = static_cast<uint8_t *>(std::calloc(static_cast<size_t>(blocks), kBlockBytes));
    if (image == nullptr) {
        std::fclose(file);
        return NORVA_ERR_NO_MEM;
    }
    const bool read_whole = std::fseek(file, 0, SEEK_SET) == 0 &&
                            std::fread(image, static_cast<size_t>(size), 1, file) == 1;
    std::fclose(file);
    if (!read_whole) {
        std::free(image);
        return NORVA_ERR_UNSUPPORTED;
    }

    if (verbose) std::printf("writing a firmware");
    int result = NORVA_OK;
    for (long block = 0; block < blocks; ++block) {
        if (verbose) std::printf(".");
        const int moved = control_out(dev, NORVA_REQ_FW_WRITE, 0, static_cast<uint16_t>(block),
                                      image + block * kBlockBytes, kBlockBytes);
        if (!block_moved(moved)) result = NORVA_ERR_TRANSFER;
    }
    if (verbose) std::printf("done.\n");
    std::free(image);
    return result;
}

int read_image(norva_dev *dev, const char *path, bool verbose) {
    if (const int rc = entry_check(dev); rc != NORVA_OK) return rc;
    if (path == nullptr) return NORVA_ERR_UNSUPPORTED;
    std::FILE *file = std::fopen(path, "wb");
    if (file == nullptr) return NORVA_ERR_UNSUPPORTED;
    // Zero-filled, so a failed first block is dumped as zeros.
    auto *block_buffer = static_cast<uint8_t *>(std::calloc(1, kBlockBytes));
    if (block_buffer == nullptr) {
        std::fclose(file);
        return NORVA_ERR_NO_MEM;
    }
    if (verbose) std::printf("reading a firmware");
    int result = NORVA_OK;
    bool file_ok = true;
    for (uint16_t block = 0; block < kDumpBlocks; ++block) {
        if (verbose) std::printf(".");
        const int moved = control_in(dev, NORVA_REQ_FW_READ, 0, block, block_buffer, kBlockBytes);
        if (std::fwrite(block_buffer, kBlockBytes, 1, file) != 1) file_ok = false;
        if (!block_moved(moved)) result = NORVA_ERR_TRANSFER;
    }
    if (std::fclose(file) != 0) file_ok = false;
    if (verbose) std::printf("done.\n");
    std::free(block_buffer);
    // A dump that could not be stored is a file problem, not a success.
    if (!file_ok) return NORVA_ERR_UNSUPPORTED;
    return result;
}

}  // namespace norva::firmware

extern "C" {

int norva_rx_write_firmware(norva_dev_t *dev, const char *path, int verbose) {
    return norva::firmware::write_image(dev, path, verbose != 0);
}

int norva_rx_read_firmware(norva_dev_t *dev, const char *path, int verbose) {
    return norva::firmware::read_image(dev, path, verbose != 0);
}

}  // extern "C"
