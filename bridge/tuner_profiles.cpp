/*
 * Maps an rtl_tcp tuner type to a fixed profile (name, frequency range, gain table), turns a
 * requested gain index into a bounded list position, and builds the JSON "info" record. The record
 * combines the profile's name and range, the caller's gain list, the address text and the fixed
 * sample-rate list. Gains are printed in dB with one decimal and the range in whole hertz.
 */
#include "bridge/tuner_profiles.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "bridge/json_text.h"
#include "lineproto/number.h"

namespace netrelay {

const std::array<std::uint32_t, 9> SAMPLE_RATES = {3200000, 2880000, 2560000, 2400000, 2048000,
                                                   1920000, 1440000, 1024000, 250000};

namespace {

// Rows 1 to 6 match the tuner types directly and row 0 is the fallback. FC0012, FC0013 and FC2580
// reuse the R820T gain table.
const TunerProfile kProfiles[] = {
    {"?", 24000000.0, 1766000000.0, R820T_GAINS},
    {"E4000", 52000000.0, 2200000000.0, E4000_GAINS},
    {"FC0012", 22000000.0, 948600000.0, R820T_GAINS},
    {"FC0013", 22000000.0, 1100000000.0, R820T_GAINS},
    {"FC2580", 146000000.0, 924000000.0, R820T_GAINS},
    {"R820T", 24000000.0, 1766000000.0, R820T_GAINS},
    {"R828D", 24000000.0, 1766000000.0, R820T_GAINS},
};

void append_whole(std::string& out, double v) {
  char text[64];
  // "%.0f" prints the value rounded to a whole number with no exponent, so 1766000000.0 gives
  // 1766000000.
  std::snprintf(text, sizeof text, "%.0f", v);
  out += text;
}

// g tenths of dB as a JSON string with exactly one decimal: -10 gives "-1.0 dB".
void append_gain(std::string& out, std::int32_t g) {
  // The value is widened before llabs so that the magnitude of the most negative int32 still fits.
  // For example, 197 gives "19.7 dB" and -5 gives "-0.5 dB".
  const long long tenths = g;
  const long long mag = std::llabs(tenths);
  char text[48];
  std::snprintf(text, sizeof text, "\"%s%lld.%lld dB\"", tenths < 0 ? "-" : "", mag / 10, mag % 10);
  out += text;
}

}  // namespace

const TunerProfile& select_profile(std::uint32_t tuner_type) {
  // Any type outside 1..6 falls through to row 0, so the array is never indexed out of bounds.
  if (tuner_type >= 1 && tuner_type <= 6) return kProfiles[tuner_type];
  return kProfiles[0];
}

std::size_t gain_position(std::optional<double> index, std::size_t count) {
  // saturate_u64 maps NaN and every negative value to 0 and truncates the rest.
  const std::uint64_t pos = lineproto::saturate_u64(index.value_or(0.0));
  // Clamps the position to the last entry. For example, index 3.7 with count 3 truncates to 3 and
  // is limited to 2.
  const std::uint64_t last = count - 1;
  return static_cast<std::size_t>(std::min(pos, last));
}

std::string build_info_record(const TunerProfile& profile, GainList gains,
                              std::string_view address) {
  std::string out;
  out.reserve(512);
  out += "{\"t\":\"info\",\"name\":\"rtl_tcp \xC2\xB7 ";
  out += profile.name;
  out += " @ ";
  // The address is escaped so that quotes or backslashes in it cannot end the JSON string early.
  // Profile names come from the constant table and are appended as they are.
  out += escape_json_text(address);
  out += "\",\"rates\":[";
  for (std::size_t i = 0; i < SAMPLE_RATES.size(); ++i) {
    // A comma goes before every element except the first, so an empty list yields [].
    if (i) out += ',';
    out += std::to_string(SAMPLE_RATES[i]);
  }
  out += "],\"gains\":[";
  for (std::size_t i = 0; i < gains.size(); ++i) {
    if (i) out += ',';
    append_gain(out, gains[i]);
  }
  out += "],\"range\":[";
  append_whole(out, profile.range_low_hz);
  out += ',';
  append_whole(out, profile.range_high_hz);
  out += "],\"dc_spike\":true}";
  return out;
}

}  // namespace netrelay
