// Texts for the module's messages.
#pragma once

#include <string>
#include <string_view>

namespace norva::soapy {

// A frequency as text for messages ("433920000 Hz").
std::string hz_text(double hz);

// Whether a piece of the libraries' printed text belongs to their cancel diagnostics (logged
// by every stop of a stream: "NORVA_CANCELING", the flags " ~00" of each transfer cancelled,
// "libusb_cancel_transfer[3] returned: ...").
bool is_cancel_diagnostic(std::string_view text);

}  // namespace norva::soapy
