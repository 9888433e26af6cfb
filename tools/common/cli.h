// What the tools share on the command line: exit statuses, one-line failures, numbers, walking
// the arguments (command_line.h has the parse results).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "receiver.h"

namespace norva::tools {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // at run time: no receiver, access, USB, files
inline constexpr int kExitUsage = 2;

// The program's name for messages ("norva-rx"), set once in main.
void set_program_name(const char* name);
const char* program_name();

// "norva-rx: MESSAGE" on stderr, and the exit status to return.
int report_failure(const std::string& message);
// "norva-rx: MESSAGE; see norva-rx --help" on stderr, and status 2.
int report_usage_error(const std::string& message);

// "-" in place of a file name: standard output, or standard input where a file is read.
inline bool is_standard_stream(const std::string& path) { return path == "-"; }
// How messages name a file: "standard output" (or "standard input") for "-", else the path.
std::string output_name(const std::string& path);
std::string input_name(const std::string& path);

// A decimal number, optionally with exponent and a k, M or G suffix (433.92M, 2.4e6, 100k);
// not hexadecimal (0x100M is refused), not infinite.
std::optional<double> parse_number(const std::string& text);
// A whole number from 0 to max.
std::optional<unsigned long long> parse_count(const std::string& text,
                                              unsigned long long max = ~0ULL);

// The -d value (classic:N, kestrel:N or a serial) into `request`; the usage message, without
// the program's name, when it is malformed.
std::optional<std::string> take_device_option(const std::string& text,
                                              norva::receivers::Request& request);

// Walks argv: options with a value take the next argument ("-f 100M") or the rest after '='
// ("--lna=2").
class ArgWalker {
 public:
  ArgWalker(int argc, char** argv) : args_(argv + 1, argv + argc) {}
  explicit ArgWalker(std::vector<std::string> args) : args_(std::move(args)) {}
  bool done() const { return pos_ >= args_.size(); }
  const std::string& current() const { return args_[pos_]; }
  void advance() { ++pos_; }
  // The value of option `name` when current() is it; advances past both. nullopt when
  // current() is another option; sets missing when the value is absent.
  std::optional<std::string> value_of(const std::string& name, bool& missing);

 private:
  std::vector<std::string> args_;
  size_t pos_ = 0;
};

}  // namespace norva::tools
