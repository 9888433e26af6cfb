// Small helpers shared by the two receiver implementations: error reporting and the texts the
// libraries hand back.
#pragma once

#include <string>

namespace norva::soapy {

// Throws std::runtime_error "CALL failed: NAME (CODE)".
[[noreturn]] void throw_library_error(const char* call, int code, const std::string& name);

// A frequency as text for messages ("433920000 Hz").
std::string hz_text(double hz);

// The text without trailing blanks.
std::string trim_text(const char* text);

}  // namespace norva::soapy
