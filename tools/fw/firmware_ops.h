// The firmware operations of norva-fw on an open receiver: dump, write, verify, each with
// its progress bar and its one-line failure.
#pragma once

#include "receiver.h"

#include <string>

namespace norvafw {

inline constexpr long kMaxImageBytes = 262112;  // what the libraries accept

// Each returns the exit status, having printed the failure line if any.
int dump_firmware(norvatools::Receiver& rx, const std::string& path, bool progress);
int write_firmware(norvatools::Receiver& rx, const std::string& path, bool progress);
int verify_firmware(norvatools::Receiver& rx, const std::string& path, bool progress);

}  // namespace norvafw
