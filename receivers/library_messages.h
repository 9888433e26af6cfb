// Where the libraries' printed diagnostics go, and how the layer reads those of one call.
//
// Linked against the embedded builds of the libraries (NORVA_RECEIVERS_EMBEDDED), every
// message comes to norva_embedded_message, defined here: it goes to the front end's sink and
// to a capture running on the same thread. Against the shared libraries the messages are
// written to the process's standard output; a capture then redirects that for the call.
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
