/*
 * Decodes UTF-8 one sequence at a time, checking the first continuation byte against a
 * lead-dependent range so that overlong, surrogate and out-of-range forms fail early. The
 * validator and the replacer both walk the text by each step's length.
 */
#include "lineproto/utf8.h"

namespace lineproto {

Utf8Step decode_utf8(std::string_view text) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need;  // continuation bytes after the lead
  std::uint32_t cp;
  unsigned char lo = 0x80;  // allowed range of the first continuation byte
  unsigned char hi = 0xBF;
  // C0 and C1 are absent because they could only encode overlong ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0Fu;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07u;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {0, 1, false};  // stray continuation byte or impossible lead
  }
  std::size_t got = 0;
  // Also stops at the end of the text, so a truncated sequence counts only the bytes present.
  while (got < need && 1 + got < text.size()) {
    const unsigned char b = byte(1 + got);
    if (b < (got == 0 ? lo : 0x80) || b > (got == 0 ? hi : 0xBF)) break;
    cp = (cp << 6) | (b & 0x3Fu);
    ++got;
  }
  // For example, E2 82 41 gives got 1 and an invalid step of 2 bytes, and 41 is decoded next.
  if (got < need) return {0, got + 1, false};
  return {cp, need + 1, true};
}

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    const Utf8Step step = decode_utf8(text);
    if (!step.valid) return false;
    text.remove_prefix(step.length);
  }
  return true;
}

std::string utf8_replace_invalid(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Utf8Step step = decode_utf8(bytes);
    if (step.valid) {
      out.append(bytes.substr(0, step.length));
    } else {
      out.append(kReplacement);
    }
    bytes.remove_prefix(step.length);
  }
  return out;
}

}  // namespace lineproto
