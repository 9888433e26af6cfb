#include "library_messages.h"

#include <cstdarg>
#include <cstdio>

#ifdef NORVA_EMBEDDED
#include <cstdlib>

#include "embedded/norva_embedded.h"

#ifndef NORVA_EMBEDDED_LIBRARY
#error "an embedded build names its library in NORVA_EMBEDDED_LIBRARY"
#endif
#endif

namespace norva::common {

#ifdef NORVA_EMBEDDED

namespace {

void hand_over(const char* text, size_t length) {
  norva_embedded_message(NORVA_EMBEDDED_LIBRARY, NORVA_EMBEDDED_STDOUT, text, length);
}

}  // namespace

void print_message(const char* format, ...) {
  // Messages are short; a longer one is formatted once more, into room of its own size.
  char text[256];
  va_list args;
  va_list again;
  va_start(args, format);
  va_copy(again, args);
  const int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (length >= 0 && static_cast<size_t>(length) < sizeof text) {
    hand_over(text, static_cast<size_t>(length));
  } else if (length >= 0) {
    const size_t size = static_cast<size_t>(length) + 1;
    char* long_text = static_cast<char*>(std::malloc(size));
    if (long_text != nullptr) {
      std::vsnprintf(long_text, size, format, again);
      hand_over(long_text, size - 1);
      std::free(long_text);
    } else {
      hand_over(text, sizeof text - 1);  // without room for all of it, what was formatted
    }
  }
  va_end(again);
}

#else

void print_message(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
}

#endif

}  // namespace norva::common
