/*
 * Turns a stream's result code into text: 0 as its plain end, any other code as the number
 * followed by libusb's name for it.
 */
#include "tools/tcp/stream_error.h"

#include <libusb.h>

namespace norva::tcp {

std::string stream_error_text(int code) {
  if (code == 0) return "its stream ended";
  return std::to_string(code) + " " + libusb_error_name(code);
}

}  // namespace norva::tcp
