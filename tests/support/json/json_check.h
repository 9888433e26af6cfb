// A strict check that a text is exactly one JSON value (RFC 8259), for the fuzz harnesses and
// the soak programs: no raw control characters in strings, only the defined escapes,
// well-formed UTF-8.
#pragma once

#include <cstddef>
#include <string_view>

#include "lineproto/utf8.h"

namespace fuzzcheck {

// Recursive-descent validator whose helpers share one cursor, at_. is_one_value checks UTF-8
// first, then value dispatches on the first character, and object and array recurse with depth +
// 1. Only whitespace may follow the single value.
class JsonCheck {
 public:
  static bool is_one_value(std::string_view text) {
    if (!lineproto::is_valid_utf8(text)) return false;
    JsonCheck c(text);
    c.space();
    if (!c.value(0)) return false;
    c.space();
    return c.at_ == text.size();
  }

 private:
  explicit JsonCheck(std::string_view t) : t_(t) {}

  bool more() const { return at_ < t_.size(); }
  // Only valid while more() is true; every caller checks it first.
  char peek() const { return t_[at_]; }
  bool eat(char c) {
    if (!more() || peek() != c) return false;
    ++at_;
    return true;
  }
  void space() {
    while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++at_;
  }
  bool word(std::string_view w) {
    // substr clamps at the end of the text, so a truncated keyword such as "tru" compares unequal
    // and fails.
    if (t_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }
  static bool digit(char c) { return c >= '0' && c <= '9'; }
  static bool hex(char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

  bool value(int depth) {
    // Nesting deeper than 64 levels is rejected, which bounds the recursion; running out of text
    // is also no value.
    if (depth > 64 || !more()) return false;
    switch (peek()) {
      case '{': return object(depth);
      case '[': return array(depth);
      case '"': return string();
      case 't': return word("true");
      case 'f': return word("false");
      case 'n': return word("null");
      // Anything else is tried as a number, which fails unless it starts with '-' or a digit.
      default: return number();
    }
  }
  bool object(int depth) {
    eat('{');
    space();
    if (eat('}')) return true;
    for (;;) {
      space();
      // Keys must be strings, so a trailing comma before '}' fails here.
      if (!string()) return false;
      space();
      if (!eat(':')) return false;
      space();
      if (!value(depth + 1)) return false;
      space();
      if (eat('}')) return true;
      if (!eat(',')) return false;
    }
  }
  bool array(int depth) {
    eat('[');
    space();
    if (eat(']')) return true;
    for (;;) {
      space();
      // After a comma a value is required, so "[1,]" fails.
      if (!value(depth + 1)) return false;
      space();
      if (eat(']')) return true;
      if (!eat(',')) return false;
    }
  }
  bool string() {
    if (!eat('"')) return false;
    while (more()) {
      const auto c = static_cast<unsigned char>(t_[at_++]);
      if (c == '"') return true;
      // Raw bytes below 0x20 are rejected; bytes from 0x80 up pass, since UTF-8 was checked before
      // parsing.
      if (c < 0x20) return false;
      if (c != '\\') continue;
      if (!more()) return false;
      const char e = t_[at_++];
      if (e == 'u') {
        for (int k = 0; k < 4; ++k) {
          if (!more() || !hex(t_[at_++])) return false;
        }
      } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
        return false;
      }
    }
    // The text ended before the closing quote.
    return false;
  }
  bool number() {
    eat('-');
    // A leading 0 ends the integer part: in "01" the 1 is left over, and it then fails as trailing
    // text at top level or as a missing separator inside.
    if (eat('0')) {
    } else if (more() && digit(peek())) {
      while (more() && digit(peek())) ++at_;
    } else {
      return false;
    }
    if (eat('.')) {
      // A fraction needs at least one digit, so "1." fails.
      if (!more() || !digit(peek())) return false;
      while (more() && digit(peek())) ++at_;
    }
    if (more() && (peek() == 'e' || peek() == 'E')) {
      ++at_;
      if (more() && (peek() == '+' || peek() == '-')) ++at_;
      // An exponent needs a digit after its optional sign, so "1e" and "1e+" fail.
      if (!more() || !digit(peek())) return false;
      while (more() && digit(peek())) ++at_;
    }
    return true;
  }

  std::string_view t_;
  std::size_t at_ = 0;
};

}  // namespace fuzzcheck
