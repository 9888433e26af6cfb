/*
 * Keeps the program name used in every message, prints one-line failures with their exit statuses,
 * and parses numbers and counts strictly, refusing text that strtod or strtoull would accept in
 * part. ArgWalker::value_of reads an option's value from the next argument or after '=', advancing
 * the shared position past what it used.
 */
#include "cli.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace norva::tools {

namespace {
// The default until main calls set_program_name; only the pointer is stored, so the name must
// outlive every message.
const char* name_of_program = "norva";
}

void set_program_name(const char* name) { name_of_program = name; }
const char* program_name() { return name_of_program; }

int report_failure(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", name_of_program, message.c_str());
  return kExitFailure;
}

int report_usage_error(const std::string& message) {
  std::fprintf(stderr, "%s: %s; see %s --help\n", name_of_program, message.c_str(),
               name_of_program);
  return kExitUsage;
}

std::string output_name(const std::string& path) {
  return is_standard_stream(path) ? "standard output" : path;
}

std::string input_name(const std::string& path) {
  return is_standard_stream(path) ? "standard input" : path;
}

std::optional<double> parse_number(const std::string& text) {
  // Decimal only: strtod alone would also take blanks, "0x100" (hex), "inf" and "nan".
  if (text.empty()) return std::nullopt;
  // At most one sign at the front, then a digit or a point: "+", "-x" and ".e" fail here.
  const size_t first = text[0] == '+' || text[0] == '-' ? 1 : 0;
  if (text.size() == first ||
      (!std::isdigit(static_cast<unsigned char>(text[first])) && text[first] != '.')) {
    return std::nullopt;
  }
  // This refuses the x of hexadecimal and the letters of inf and nan before strtod sees them.
  if (text.find_first_not_of("0123456789.eE+-kMG") != std::string::npos) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (end == text.c_str()) return std::nullopt;
  // What strtod left must be exactly one suffix: "433.92M" leaves "M" and gives 433920000, while
  // "2kk" leaves "kk" and is refused.
  const std::string rest(end);
  if (rest == "k") {
    v *= 1e3;
  } else if (rest == "M") {
    v *= 1e6;
  } else if (rest == "G") {
    v *= 1e9;
  } else if (!rest.empty()) {
    return std::nullopt;
  }
  // Also catches overflow: "1e308G" parses as finite but becomes infinite after the
  // multiplication.
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<unsigned long long> parse_count(const std::string& text, unsigned long long max) {
  // At most 19 digits, so the value stays below 2^64 and strtoull cannot overflow.
  if (text.empty() || text.size() > 19) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  if (v > max) return std::nullopt;
  return v;
}

std::optional<std::string> ArgWalker::value_of(const std::string& name, bool& missing) {
  const std::string& a = args_[pos_];
  if (a == name) {
    // When the name is the last argument, missing is set and the name is still consumed.
    if (pos_ + 1 >= args_.size()) {
      missing = true;
      ++pos_;
      return std::nullopt;
    }
    pos_ += 2;
    return args_[pos_ - 1];
  }
  // The '=' form only for names longer than two characters, so "-f=100M" is not taken as -f.
  if (name.size() > 2 && a.rfind(name + "=", 0) == 0) {
    ++pos_;
    return a.substr(name.size() + 1);
  }
  return std::nullopt;
}

std::optional<std::string> take_device_option(const std::string& text,
                                              norva::receivers::Request& request) {
  const auto parsed = norva::receivers::parse_device_argument(text);
  if (!parsed) return "-d takes classic:N, kestrel:N or a serial, not '" + text + "'";
  request = *parsed;
  return std::nullopt;
}

}  // namespace norva::tools
