// Names the result of a receiver's stream. Both libraries pass libusb's codes through from
// their stream (a submit that fails, the event handling, the last cancellation), and their
// own error tables give other texts for the same numbers (-5 is libusb's NOT_FOUND, not the
// library's "Could not read in async mode"), so the stream's codes are named by libusb. The
// server starts no synchronous read and no second read, so the libraries' own codes that
// share these numbers cannot come from its stream.
#pragma once

#include <string>

namespace norva::tcp {

// "-4 LIBUSB_ERROR_NO_DEVICE"; for 0, "its stream ended".
std::string stream_error_text(int code);

}  // namespace norva::tcp
