// Small helpers shared by the two receiver implementations: error reporting and the texts the
// libraries hand back.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "receiver.h"

namespace norva::soapy {

// Throws std::runtime_error "CALL failed: NAME (CODE)".
[[noreturn]] void throw_library_error(const char* call, int code, const std::string& name);

// A frequency as text for messages ("433920000 Hz").
std::string hz_text(double hz);

// The text without trailing blanks.
std::string trim_text(const char* text);

// Room for a library's serial listing of `count` receivers: each appends up to 255 characters
// and a blank; a margin covers receivers attached between counting and listing.
size_t list_buffer_size(int count);

// The entries of a listing: `count` serial numbers, each followed by one blank.
std::vector<ReceiverEntry> split_serials(const char* kind, const char* text, int count);

}  // namespace norva::soapy
