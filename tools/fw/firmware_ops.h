// The firmware operations of norva-fw on an open receiver: dump, write, verify, each with
// its progress bar and its one-line failure.
#pragma once

#include "receiver.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace norva::fw {

inline constexpr long kMaxImageBytes = 262112;  // what the libraries accept

// The largest image the store of `rx` holds: the classic store takes all the libraries send,
// the kestrel store only its 192 blocks (196608 bytes).
size_t image_capacity(const norva::receivers::Receiver& rx);

// A firmware image read once, for writing and then verifying ("-": standard input).
struct Image {
  std::string path;
  std::vector<uint8_t> bytes;  // at most kMaxImageBytes + 1
  size_t size = 0;             // the file's whole size where it has one, else what was read
};

// Each returns the exit status, having printed the failure line if any. A dump to "-" goes
// to standard output.
int load_image(const std::string& path, Image& image);
int dump_firmware(norva::receivers::Receiver& rx, const std::string& path, bool progress);
int write_firmware(norva::receivers::Receiver& rx, const Image& image, bool progress);
int verify_firmware(norva::receivers::Receiver& rx, const Image& image, bool progress);

}  // namespace norva::fw
