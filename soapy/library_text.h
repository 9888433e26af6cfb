// Texts for the module's messages.
#pragma once

#include <string>

namespace norva::soapy {

// A frequency as text for messages ("433920000 Hz").
std::string hz_text(double hz);

}  // namespace norva::soapy
