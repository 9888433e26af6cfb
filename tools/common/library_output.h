// The libraries print their diagnostics with printf on standard output, where the tools put
// their own output (a recording written to "-", a JSON document). The tools therefore move
// the process's standard output aside first: their output goes to data_out() (the original
// standard output), the libraries' messages go nowhere unless a tool captures them.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace norvatools {

// Call first in main, before anything prints.
void divert_library_output();

// The original standard output.
FILE* data_out();

// Runs `call` with the libraries' messages captured; `on_text` (optional) sees them as they
// come, from another thread. Returns everything printed.
std::string capture_library_output(const std::function<void()>& call,
                                   const std::function<void(std::string_view)>& on_text = {});

}  // namespace norvatools
