// UTF-8 validation of command lines.
#pragma once

#include <string_view>

namespace netrelay {

// True when `text` is well-formed UTF-8: no stray continuation bytes, no truncated or
// overlong sequences, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

}  // namespace netrelay
