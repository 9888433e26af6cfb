/*
 * Escapes text for a JSON string in one pass, copying bytes and inserting escapes as it goes.
 */
#include "bridge/json_text.h"

namespace netrelay {

std::string escape_json_text(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 8);
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20) {
      // JSON forbids raw control characters inside a string.
      out += "\\u00";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0F]);
      continue;
    }
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace netrelay
