// Number and text formatting used by the decoder's records.
#pragma once

#include <string>
#include <string_view>

namespace dialwatch {

// Fixed-point text with exactly `precision` digits after the point (no point for 0), rounded
// to nearest, never in exponent form, with a leading '-' for negative values even when they
// round to zero. Non-finite values read "inf", "-inf" and "nan"; they only ever stand inside
// quoted texts.
std::string format_fixed(double value, int precision);

// The same for a bare number in a record column or field: a non-finite value is written as
// null there, so the record stays valid JSON.
std::string format_json_number(double value, int precision);

}  // namespace dialwatch
