// Field lookup, number parsing, saturating conversions and UTF-8 decoding of the line
// protocol shared by netrelay and dialwatch. Input: a key, a line feed, then the line.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "check.h"
#include "lineproto/field.h"
#include "lineproto/number.h"
#include "lineproto/utf8.h"

namespace {

// True only when part's characters lie within whole's own storage, so a result must be a view into
// the line and not a copy.
bool inside(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// Bitwise comparison tells -0.0 from 0.0, so a parsed "-0" must keep its sign.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void check_number(std::string_view text) {
  const auto value = lineproto::parse_number(text);
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  // Plain decimal text: accepted exactly when the standard library reads all of it.
  if (!body.empty() && body.find_first_not_of("0123456789.eE+-") == std::string_view::npos) {
    double expected = 0.0;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), expected);
    const bool whole =
        end == body.data() + body.size() && body.front() != '+' && body.front() != '-';
    FUZZ_CHECK(value.has_value() == whole);
    // An out-of-range text such as "1e400" sets ec and leaves expected unset, so only acceptance
    // is compared there.
    if (value && ec == std::errc()) FUZZ_CHECK(same_bits(*value, negative ? -expected : expected));
  }
  if (!value) return;
  const double v = *value;
  const std::uint32_t u32 = lineproto::saturate_u32(v);
  const std::int32_t i32 = lineproto::saturate_i32(v);
  const std::uint64_t u64 = lineproto::saturate_u64(v);
  const std::int64_t i64 = lineproto::saturate_i64(v);
  // NaN has no integer value; each saturating conversion must give zero.
  if (std::isnan(v)) {
    FUZZ_CHECK(u32 == 0 && i32 == 0 && u64 == 0 && i64 == 0);
    return;
  }
  // Truncation toward zero: 3.9 gives 3, and -0.7 gives -0.0, which passes t >= 0.0 and so
  // requires u32 == 0.
  const double t = std::trunc(v);
  if (t >= 0.0 && t < 4294967296.0) FUZZ_CHECK(static_cast<double>(u32) == t);
  if (t >= -2147483648.0 && t < 2147483648.0) FUZZ_CHECK(static_cast<double>(i32) == t);
  if (v < 0.0) FUZZ_CHECK(u32 == 0 && u64 == 0);
  if (t >= 4294967296.0) FUZZ_CHECK(u32 == 0xFFFFFFFFu);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t lf = input.find('\n');
  // Without a line feed the key is "t" and the whole input is the line.
  const std::string_view key = lf == std::string_view::npos ? "t" : input.substr(0, lf);
  const std::string_view line = lf == std::string_view::npos ? input : input.substr(lf + 1);

  if (const auto field = lineproto::find_field(line, key)) {
    FUZZ_CHECK(inside(*field, line));
    check_number(*field);
  }
  check_number(line);
  FUZZ_CHECK(inside(lineproto::trim_start_ws(line), line));
  FUZZ_CHECK(inside(lineproto::trim_end_ws(line), line));

  // The repair runs on the whole input, key included; text that is already valid UTF-8 must come
  // back unchanged.
  const std::string repaired = lineproto::utf8_replace_invalid(input);
  FUZZ_CHECK(lineproto::is_valid_utf8(repaired));
  if (lineproto::is_valid_utf8(input)) FUZZ_CHECK(repaired == input);
  return 0;
}
