// The one way both receiver libraries print a diagnostic ("usb_open error %d", the cancellation
// trace, firmware progress, ...). Built as a shared library, a message goes to standard output
// with printf, as hosts expect. Built into one of our own front ends (the embedded variants,
// NORVA_EMBEDDED), the same bytes go, fully formatted, to the front end's
// norva_embedded_message and the process's standard output is left alone.
#pragma once

namespace norva::common {

// printf(format, ...) to the library's standard output; one call is one message.
[[gnu::format(printf, 1, 2)]] void print_message(const char* format, ...);

}  // namespace norva::common
