// Escaping of free text for the JSON records netrelay writes.
#pragma once

#include <string>
#include <string_view>

namespace netrelay {

// Makes `text` fit to stand between the quotes of a JSON string: every backslash is doubled
// and every double quote gets a backslash in front. Nothing else changes: control characters
// and non-ASCII text pass through as they are, because the host only relies on these two.
std::string escape_json_text(std::string_view text);

}  // namespace netrelay
