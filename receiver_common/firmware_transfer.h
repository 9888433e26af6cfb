// Writing and reading a receiver's firmware store in 1024-byte blocks, shared by both
// receiver libraries. A library instantiates FirmwareTransfer<Policy> with:
//
//   using Record = ...;
//   static constexpr int kErrUnsupported, kErrNoMem, kErrTransfer;
//   static constexpr uint8_t kWriteRequest, kReadRequest;   OUT / IN, wIndex = block
//   static constexpr uint16_t kDumpBlocks;                  blocks a dump reads
//   static int check(const Record*);                        record checks, 0 when usable
//   static bool streaming(const Record&);                   either streaming mode is on
//   static int control_out(Record*, uint8_t, uint16_t, uint16_t, uint8_t*, uint16_t);
//   static int control_in(Record*, uint8_t, uint16_t, uint16_t, uint8_t*, uint16_t);
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "library_messages.h"

namespace norva::common {

template <class Policy>
struct FirmwareTransfer {
  using Record = typename Policy::Record;

  static constexpr long kBlockBytes = 1024;
  static constexpr long kMaxImageBytes = 262112;  // 256 blocks less 32 bytes

  // Sends the image file at `path` block by block, the last block filled up with zeros.
  static int write_image(Record* dev, const char* path, bool verbose) {
    if (const int rc = entry_check(dev); rc != 0) return rc;
    if (path == nullptr) return Policy::kErrUnsupported;
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return Policy::kErrUnsupported;
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    if (size < 1 || size > kMaxImageBytes) {
      std::fclose(file);
      return Policy::kErrUnsupported;
    }
    const long blocks = (size + kBlockBytes - 1) / kBlockBytes;
    // calloc: the tail of the last block is zero-filled.
    auto* image = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(blocks), kBlockBytes));
    if (image == nullptr) {
      std::fclose(file);
      return Policy::kErrNoMem;
    }
    const bool read_whole = std::fseek(file, 0, SEEK_SET) == 0 &&
                            std::fread(image, static_cast<size_t>(size), 1, file) == 1;
    std::fclose(file);
    if (!read_whole) {
      std::free(image);
      return Policy::kErrUnsupported;
    }

    if (verbose) print_message("writing a firmware");
    int result = 0;
    for (long block = 0; block < blocks; ++block) {
      if (verbose) print_message(".");
      const int moved =
          Policy::control_out(dev, Policy::kWriteRequest, 0, static_cast<uint16_t>(block),
                              image + block * kBlockBytes, kBlockBytes);
      if (!block_moved(moved)) result = Policy::kErrTransfer;
    }
    if (verbose) print_message("done.\n");
    std::free(image);
    return result;
  }

  // Dumps kDumpBlocks blocks into the file at `path`, each block whatever its request gave.
  static int read_image(Record* dev, const char* path, bool verbose) {
    if (const int rc = entry_check(dev); rc != 0) return rc;
    if (path == nullptr) return Policy::kErrUnsupported;
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return Policy::kErrUnsupported;
    // Zero-filled, so a failed first block is dumped as zeros.
    auto* block_buffer = static_cast<uint8_t*>(std::calloc(1, kBlockBytes));
    if (block_buffer == nullptr) {
      std::fclose(file);
      return Policy::kErrNoMem;
    }
    if (verbose) print_message("reading a firmware");
    int result = 0;
    bool file_ok = true;
    for (uint16_t block = 0; block < Policy::kDumpBlocks; ++block) {
      if (verbose) print_message(".");
      const int moved =
          Policy::control_in(dev, Policy::kReadRequest, 0, block, block_buffer, kBlockBytes);
      if (std::fwrite(block_buffer, kBlockBytes, 1, file) != 1) file_ok = false;
      if (!block_moved(moved)) result = Policy::kErrTransfer;
    }
    if (std::fclose(file) != 0) file_ok = false;
    if (verbose) print_message("done.\n");
    std::free(block_buffer);
    // A dump that could not be stored is a file problem, not a success.
    if (!file_ok) return Policy::kErrUnsupported;
    return result;
  }

 private:
  // Record checks, then no streaming of either kind.
  static int entry_check(const Record* dev) {
    if (const int rc = Policy::check(dev); rc != 0) return rc;
    if (Policy::streaming(*dev)) return Policy::kErrUnsupported;
    return 0;
  }

  static bool block_moved(int result) { return (result & 0xFFFF) == kBlockBytes; }
};

}  // namespace norva::common
