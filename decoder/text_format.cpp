/*
 * Formats doubles in fixed notation through snprintf, handling non-finite values before it.
 */
#include "text_format.h"

#include <cmath>
#include <cstdio>

namespace dialwatch {

std::string format_fixed(double value, int precision) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // A double in fixed notation needs at most 309 integer digits; measure first anyway.
  char small[64];
  // snprintf returns the full length needed even when truncated; a result that fits the 64-byte
  // buffer is used directly.
  const int len = std::snprintf(small, sizeof small, "%.*f", precision, value);
  // A formatting error yields an empty string.
  if (len < 0) return {};
  if (static_cast<std::size_t>(len) < sizeof small)
    return std::string(small, static_cast<std::size_t>(len));
  // One extra byte for the terminating NUL snprintf writes, cut off by the resize.
  std::string out(static_cast<std::size_t>(len) + 1, '\0');
  std::snprintf(out.data(), out.size(), "%.*f", precision, value);
  out.resize(static_cast<std::size_t>(len));
  return out;
}

std::string format_json_number(double value, int precision) {
  if (!std::isfinite(value)) return "null";
  return format_fixed(value, precision);
}

}  // namespace dialwatch
