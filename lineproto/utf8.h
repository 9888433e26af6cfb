// UTF-8 decoding, shared by the line protocol, netrelay and dialwatch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lineproto {

// One step through UTF-8 text.
struct Utf8Step {
  std::uint32_t code_point = 0;  // meaningful only when `valid`
  std::size_t length = 0;        // bytes taken; at least 1 for non-empty text
  bool valid = false;
};

// Decodes the sequence at the start of `text` (which must not be empty). A well-formed
// sequence (no overlong forms, no surrogates, nothing above U+10FFFF) gives its code point and
// length. Otherwise the step is not valid and covers the maximal subpart of an ill-formed
// sequence: the longest prefix that could still have begun a well-formed one, at least 1 byte.
Utf8Step decode_utf8(std::string_view text);

// True when all of `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// `bytes` with every maximal ill-formed subpart replaced by U+FFFD (one replacement each, the
// usual practice); well-formed text comes back unchanged.
std::string utf8_replace_invalid(std::string_view bytes);

}  // namespace lineproto
