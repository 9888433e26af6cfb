// Names for parameterised test cases made from the case's own text, for the name generators
// of INSTANTIATE_TEST_SUITE_P: a failing case then reads as what it tests. The names hold only
// letters, digits and '_'; GoogleTest refuses a suite whose names repeat, so a table whose
// texts differ only in what a name leaves out adds something of its own (a key, an index).
#pragma once

#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>

namespace norva::test {
namespace case_name_detail {

inline bool is_alnum(char ch) {
  const auto u = static_cast<unsigned char>(ch);
  return u < 0x80 && std::isalnum(u) != 0;
}

inline bool is_printable_ascii(char ch) {
  const auto u = static_cast<unsigned char>(ch);
  return u >= 0x20 && u < 0x7F;
}

// "x" and the two hex digits of a byte outside printable ASCII.
inline std::string hex_word(char ch) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "x%02X", static_cast<unsigned>(static_cast<unsigned char>(ch)));
  return buf;
}

inline const char* punctuation_word(char ch) {
  switch (ch) {
    case ' ': return "sp";
    case '!': return "bang";
    case '"': return "q";
    case '#': return "hash";
    case '$': return "dollar";
    case '%': return "pct";
    case '&': return "amp";
    case '\'': return "apos";
    case '(': return "lp";
    case ')': return "rp";
    case '*': return "star";
    case '+': return "plus";
    case ',': return "comma";
    case '-': return "minus";
    case '.': return "dot";
    case '/': return "slash";
    case ':': return "colon";
    case ';': return "semi";
    case '<': return "lt";
    case '=': return "eq";
    case '>': return "gt";
    case '?': return "qm";
    case '@': return "at";
    case '[': return "lb";
    case '\\': return "bs";
    case ']': return "rb";
    case '^': return "caret";
    case '_': return "us";
    case '`': return "bq";
    case '{': return "lc";
    case '|': return "bar";
    case '}': return "rc";
    case '~': return "tilde";
  }
  return "p";
}

inline void append_word(std::string& name, std::string_view word) {
  if (!name.empty()) name += '_';
  name += word;
}

// Runs of letters and digits as they are; every other character as the word `word_of` gives
// it (none when that is empty); words joined by '_', "empty" when there are none.
template <typename WordOf>
std::string named_runs(std::string_view text, WordOf word_of) {
  std::string name;
  std::string run;
  for (const char ch : text) {
    if (is_alnum(ch)) {
      run += ch;
      continue;
    }
    if (!run.empty()) append_word(name, run);
    run.clear();
    const std::string word = word_of(ch);
    if (!word.empty()) append_word(name, word);
  }
  if (!run.empty()) append_word(name, run);
  return name.empty() ? "empty" : name;
}

}  // namespace case_name_detail

// Every character named: letters and digits as they are, punctuation and spaces as short words
// ("minus", "dot", "sp", ...), other bytes as "x" and their hex digits, words joined by '_'.
// "-12.5" gives "minus_12_dot_5", "\xC0\xAF" gives "xC0_xAF"; empty text gives "empty".
inline std::string spelled_name(std::string_view text) {
  using namespace case_name_detail;
  return named_runs(text, [](char ch) {
    return is_printable_ascii(ch) ? std::string(punctuation_word(ch)) : hex_word(ch);
  });
}

// Shorter, for long texts such as JSON lines: letters and digits as they are, bytes outside
// printable ASCII as "x" and their hex digits, every run of punctuation and spaces one '_'.
// {"t":"open","address":"::1"} gives "t_open_address_1"; nothing left gives "empty".
inline std::string brief_name(std::string_view text) {
  using namespace case_name_detail;
  return named_runs(text,
                    [](char ch) { return is_printable_ascii(ch) ? std::string() : hex_word(ch); });
}

}  // namespace norva::test
