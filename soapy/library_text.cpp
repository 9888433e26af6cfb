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

size_t list_buffer_size(int count) {
  constexpr size_t kPerReceiver = 257;  // 255 characters, a blank, and the terminator
  constexpr size_t kMargin = 16;
  return (static_cast<size_t>(count) + kMargin) * kPerReceiver;
}

std::vector<ReceiverEntry> split_serials(const char* kind, const char* text, int count) {
  std::vector<ReceiverEntry> entries;
  const char* pos = text;
  for (int i = 0; i < count; ++i) {
    const char* blank = std::strchr(pos, ' ');
    if (blank == nullptr) break;
    entries.push_back({kind, static_cast<uint32_t>(i), std::string(pos, blank)});
    pos = blank + 1;
  }
  return entries;
}

}  // namespace norva::soapy
