// Error reporting and library texts for the receiver implementations.
#include "library_text.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace norva::soapy {

void throw_library_error(const char* call, int code, const std::string& name) {
  throw std::runtime_error(std::string(call) + " failed: " + name + " (" + std::to_string(code) +
                           ")");
}

std::string hz_text(double hz) {
  char text[64];
  std::snprintf(text, sizeof text, "%.0f Hz", hz);
  return text;
}

std::string trim_text(const char* text) {
  std::string s(text);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace norva::soapy
