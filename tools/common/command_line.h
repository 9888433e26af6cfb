// The one command-line pattern of every receiver tool: parsing gives the tool's options, or
// asks for the help text or the version, or is a usage error; answer_command_line does what
// every tool does with the last three.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <variant>

#include "version.h"

namespace norva::tools {

struct ShowHelp {};
struct ShowVersion {};
struct UsageError {
  std::string message;  // what is wrong, without the program's name
};

template <class Options>
using ParseResult = std::variant<Options, ShowHelp, ShowVersion, UsageError>;

// --help and -h.
inline bool is_help_option(const std::string& arg) { return arg == "--help" || arg == "-h"; }

// For a result without options: prints the help text or the version line on `out` (status 0)
// or "PROGRAM: MESSAGE; see PROGRAM --help" on standard error (status 2), and returns the exit
// status. nullopt when the tool has options to run with.
template <class Options>
std::optional<int> answer_command_line(const ParseResult<Options>& parsed, const char* program,
                                       const char* usage, FILE* out) {
  if (std::holds_alternative<ShowHelp>(parsed)) {
    std::fputs(usage, out);
    std::fflush(out);
    return 0;
  }
  if (std::holds_alternative<ShowVersion>(parsed)) {
    std::fprintf(out, "%s\n", version_line(program).c_str());
    std::fflush(out);
    return 0;
  }
  if (const auto* error = std::get_if<UsageError>(&parsed)) {
    std::fprintf(stderr, "%s: %s; see %s --help\n", program, error->message.c_str(), program);
    return 2;
  }
  return std::nullopt;
}

}  // namespace norva::tools
