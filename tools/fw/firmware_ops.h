// The firmware operations of norva-fw on an open receiver: dump, write, verify, each with
// its progress bar and its one-line failure.
#pragma once

#include "receiver.h"

#include <cstddef>
#include <string>

namespace norvafw {

inline constexpr long kMaxImageBytes = 262112;  // what the libraries accept

// The largest image the store of `rx` holds: the classic store takes all the libraries send,
// the kestrel store only its 192 blocks (196608 bytes).
size_t image_capacity(const norva::receivers::Receiver& rx);

// Each returns the exit status, having printed the failure line if any.
int dump_firmware(norva::receivers::Receiver& rx, const std::string& path, bool progress);
int write_firmware(norva::receivers::Receiver& rx, const std::string& path, bool progress);
int verify_firmware(norva::receivers::Receiver& rx, const std::string& path, bool progress);

}  // namespace norvafw
