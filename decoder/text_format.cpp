#include "text_format.h"

#include <cmath>
#include <cstdio>

namespace dialwatch {

std::string format_fixed(double value, int precision) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // A double in fixed notation needs at most 309 integer digits; measure first anyway.
  char small[64];
  const int len = std::snprintf(small, sizeof small, "%.*f", precision, value);
  if (len < 0) return {};
  if (static_cast<std::size_t>(len) < sizeof small) return std::string(small, static_cast<std::size_t>(len));
  std::string out(static_cast<std::size_t>(len) + 1, '\0');
  std::snprintf(out.data(), out.size(), "%.*f", precision, value);
  out.resize(static_cast<std::size_t>(len));
  return out;
}

std::string format_json_number(double value, int precision) {
  if (!std::isfinite(value)) return "null";
  return format_fixed(value, precision);
}

std::string utf8_replace_invalid(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < n) {
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
      out.push_back(static_cast<char>(b0));
      ++i;
      continue;
    }
    std::size_t need;         // continuation bytes after the lead
    unsigned char lo = 0x80;  // allowed range of the first continuation byte
    unsigned char hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2;
      if (b0 == 0xE0) lo = 0xA0;       // no overlong forms
      if (b0 == 0xED) hi = 0x9F;       // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3;
      if (b0 == 0xF0) lo = 0x90;       // no overlong forms
      if (b0 == 0xF4) hi = 0x8F;       // nothing above U+10FFFF
    } else {
      out.append(kReplacement);        // stray continuation byte or impossible lead
      ++i;
      continue;
    }
    // Take the longest prefix that can still start a well-formed sequence.
    std::size_t got = 0;
    while (got < need && i + 1 + got < n) {
      const unsigned char b = byte(i + 1 + got);
      const unsigned char allowed_lo = got == 0 ? lo : 0x80;
      const unsigned char allowed_hi = got == 0 ? hi : 0xBF;
      if (b < allowed_lo || b > allowed_hi) break;
      ++got;
    }
    if (got == need) {
      out.append(bytes.substr(i, need + 1));
    } else {
      out.append(kReplacement);
    }
    i += got + 1;
  }
  return out;
}

}  // namespace dialwatch
