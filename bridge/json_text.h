// Escaping of free text for the JSON records netrelay writes.
#pragma once

#include <string>
#include <string_view>

namespace netrelay {

// Makes `text` fit to stand between the quotes of a JSON string: every backslash is doubled,
// every double quote gets a backslash in front, and every control character U+0000 to U+001F
// becomes \u00XX with lower-case hex digits. Everything else, non-ASCII text included, passes
// through as it is.
std::string escape_json_text(std::string_view text);

}  // namespace netrelay
