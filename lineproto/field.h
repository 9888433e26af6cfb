// Field lookup in flat JSON-like command objects, shared by netrelay and dialwatch.
#pragma once

#include <optional>
#include <string_view>

namespace lineproto {

// Returns the raw value text of the first field named `key`, as a view into `line`.
// Only the first occurrence of "key" (quotes included) is considered, wherever it stands.
// A quoted value runs to the next double quote (backslash has no meaning); a bare value
// runs to the first ',' or '}' or the end, trimmed of Unicode White_Space.
std::optional<std::string_view> find_field(std::string_view line, std::string_view key);

// Unicode White_Space trimming of UTF-8 text (invalid bytes are never white space).
std::string_view trim_start_ws(std::string_view s);
std::string_view trim_end_ws(std::string_view s);

}  // namespace lineproto
