// Decimal number parsing and saturating integer conversions, shared by netrelay and dialwatch.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lineproto {

// Parses the whole text as a decimal floating-point number: optional '+' or '-', then
// digits with an optional fraction after '.' (at least one digit in all) and an optional
// exponent ('e' or 'E', optional sign, digits), or one of inf, infinity, nan in any letter
// case. No white space, hexadecimal or trailing text. Correctly rounded.
std::optional<double> parse_number(std::string_view text);

// Truncation toward zero, saturating at the target's limits; NaN becomes 0.
std::uint32_t saturate_u32(double v);
std::int32_t saturate_i32(double v);
std::uint64_t saturate_u64(double v);
std::int64_t saturate_i64(double v);

}  // namespace lineproto
