// Where the libraries' printed diagnostics go, and how the layer reads those of one call.
//
// The layer links the embedded builds of the libraries: every message they would print comes
// to norva_embedded_message, defined here, on the thread that prints it. It goes to the front
// end's sink (set_message_sink) and to a capture running on that thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace norva::receivers {

// Runs `call` and returns what the libraries printed meanwhile on this thread (stream 1);
// `on_text`, when set, sees each piece as it comes.
std::string capture_messages(const std::function<void()>& call,
                             const std::function<void(std::string_view)>& on_text = {});

}  // namespace norva::receivers
