// Texts for the module's messages.
#include "library_text.h"

#include <cstdio>

namespace norva::soapy {

std::string hz_text(double hz) {
  char text[64];
  // "%.0f" rounds to whole hertz, so 433920000.6 prints as "433920001 Hz".
  std::snprintf(text, sizeof text, "%.0f Hz", hz);
  return text;
}

bool is_cancel_diagnostic(std::string_view text) {
  // Prefix matches only: text holding these markers anywhere past its start does not count.
  return text.starts_with("NORVA_CANCELING") || text.starts_with(" ~") ||
         text.starts_with("libusb_cancel_transfer[");
}

}  // namespace norva::soapy
