// Texts for the module's messages.
#include "library_text.h"

#include <cstdio>

namespace norva::soapy {

std::string hz_text(double hz) {
  char text[64];
  std::snprintf(text, sizeof text, "%.0f Hz", hz);
  return text;
}

}  // namespace norva::soapy
