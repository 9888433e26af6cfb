/*
 * Finds one field's value in a line by plain text search, without parsing the line. The quoted key
 * is located first, then white space, a colon and more white space are skipped, and the value is
 * cut out. Trimming decodes UTF-8 through decode_utf8 one code point at a time, and it stops at
 * the first code point that is not white space or does not decode.
 */
#include "field.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "lineproto/utf8.h"

namespace lineproto {
namespace {

// Matches exactly the Unicode White_Space set: the listed code points plus U+2000..U+200A.
bool is_white_space(std::uint32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return cp >= 0x2000 && cp <= 0x200A;
  }
}

// The code point of the well-formed sequence at s[i] and its byte length, or 0 when the bytes
// there are not well-formed (ill-formed bytes are never white space).
std::size_t decode_at(std::string_view s, std::size_t i, std::uint32_t& cp) {
  const Utf8Step step = decode_utf8(s.substr(i));
  cp = step.code_point;
  return step.valid ? step.length : 0;
}

}  // namespace

std::string_view trim_start_ws(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::uint32_t cp = 0;
    const std::size_t len = decode_at(s, i, cp);
    if (len == 0 || !is_white_space(cp)) break;
    i += len;
  }
  return s.substr(i);
}

std::string_view trim_end_ws(std::string_view s) {
  while (!s.empty()) {
    // Step back to the start of the last code point (at most 4 bytes).
    std::size_t start = s.size() - 1;
    // Steps back over at most three continuation bytes (10xxxxxx). For example, with 'a' E3 80 80,
    // start moves from 3 back to 1, the decode gives U+3000 of length 3, and the text is trimmed
    // to "a".
    while (start > 0 && s.size() - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    std::uint32_t cp = 0;
    const std::size_t len = decode_at(s, start, cp);
    // The sequence must end exactly at the end of the text, so a stray continuation byte or a
    // truncated sequence stops the trim.
    if (len == 0 || start + len != s.size() || !is_white_space(cp)) break;
    s.remove_suffix(len);
  }
  return s;
}

std::optional<std::string_view> find_field(std::string_view line, std::string_view key) {
  std::string pattern;
  pattern.reserve(key.size() + 2);
  pattern.push_back('"');
  pattern.append(key);
  pattern.push_back('"');

  const std::size_t at = line.find(pattern);
  if (at == std::string_view::npos) return std::nullopt;

  std::string_view rest = trim_start_ws(line.substr(at + pattern.size()));
  // When the first "key" match is not followed by a colon, for instance because it stands as a
  // value, the result is nullopt; later matches are not tried.
  if (rest.empty() || rest.front() != ':') return std::nullopt;
  rest = trim_start_ws(rest.substr(1));

  if (!rest.empty() && rest.front() == '"') {
    const std::size_t close = rest.find('"', 1);
    if (close == std::string_view::npos) return std::nullopt;
    return rest.substr(1, close - 1);
  }
  // For example, with `{"n": 42 }` the rest is "42 }", the cut is "42 ", and the result is "42".
  // When neither ',' nor '}' is found, npos keeps the whole rest.
  const std::size_t end = rest.find_first_of(",}");
  return trim_end_ws(trim_start_ws(rest.substr(0, end)));
}

}  // namespace lineproto
