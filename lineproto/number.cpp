/*
 * Parses a signed decimal text by peeling off the sign, matching the inf, infinity and nan words
 * case-insensitively, checking the remaining body against a strict grammar and only then handing
 * it to strtod; the sign is applied afterwards, so strtod never sees it. The saturating
 * conversions share one template that clamps to the target type's limits before casting.
 */
#include "number.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace lineproto {
namespace {

bool equals_ignore_case(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    // Only ASCII letters are folded, so `lower` must already be lowercase.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Checks the decimal grammar; strtod (in the C locale the programs run in) then does the
// correctly rounded conversion of the validated text.
bool is_decimal(std::string_view s) {
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) {
    ++i;
    ++digits;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) {
      ++i;
      ++digits;
    }
  }
  // A lone '.' or an empty body has no digits and is rejected, while '.5' and '5.' both pass.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) {
      ++i;
      ++exp_digits;
    }
    // '1e' or '1e+' without exponent digits is rejected rather than read as 1.
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

template <typename Int>
Int saturate(double v) {
  if (std::isnan(v)) return 0;
  constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
  // 2^bits (or 2^(bits-1) for signed) is exactly representable; anything at or above it saturates.
  constexpr double hi_excl = static_cast<double>(std::numeric_limits<Int>::max()) + 1.0;
  // The minimum converts exactly; for int32, -2147483648.5 and -3e9 give the minimum, while
  // -2147483647.9 truncates to -2147483647.
  if (v <= lo) return std::numeric_limits<Int>::min();
  if (v >= hi_excl) return std::numeric_limits<Int>::max();
  return static_cast<Int>(v);  // in range: truncates toward zero
}

}  // namespace

std::optional<double> parse_number(std::string_view text) {
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (equals_ignore_case(body, "inf") || equals_ignore_case(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (equals_ignore_case(body, "nan")) {
    return negative ? -std::numeric_limits<double>::quiet_NaN()
                    : std::numeric_limits<double>::quiet_NaN();
  }
  if (!is_decimal(body)) return std::nullopt;
  // strtod needs a NUL-terminated string, which a string_view does not guarantee.
  const std::string copy(body);
  const double magnitude = std::strtod(copy.c_str(), nullptr);
  // Negating after the conversion gives -0.0 for "-0".
  return negative ? -magnitude : magnitude;
}

std::uint32_t saturate_u32(double v) { return saturate<std::uint32_t>(v); }
std::int32_t saturate_i32(double v) { return saturate<std::int32_t>(v); }
std::uint64_t saturate_u64(double v) { return saturate<std::uint64_t>(v); }
std::int64_t saturate_i64(double v) { return saturate<std::int64_t>(v); }

}  // namespace lineproto
