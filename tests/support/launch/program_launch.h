// The command line a test uses to start one of the built programs. In a cross build the tests
// themselves run under the build's emulator (qemu's user mode, CMAKE_CROSSCOMPILING_EMULATOR),
// and a process under that emulator cannot execute a program of the target directly: without
// a binfmt handler the kernel refuses it. There the command starts the emulator with the
// program as its argument, the way ctest starts the tests; elsewhere it is the program alone.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace norva_test {

// The emulator's words, separated by spaces (NORVA_TEST_EMULATOR, set by the build in cross
// builds only), then the program and its arguments. Under the emulator each NAME=value entry
// of `program_environment` is handed to it as an entry of the program's environment only
// (qemu's -E): an LD_PRELOAD in the emulator's own environment would have the build machine's
// loader try a library of the target. Without an emulator the caller puts them in the
// environment itself.
inline std::vector<std::string> program_command(
    std::vector<std::string> program_and_args,
    const std::vector<std::string>& program_environment = {}) {
  std::vector<std::string> words;
#ifdef NORVA_TEST_EMULATOR
  std::istringstream emulator(NORVA_TEST_EMULATOR);
  for (std::string word; emulator >> word;) words.push_back(word);
  for (const std::string& entry : program_environment) {
    words.push_back("-E");
    words.push_back(entry);
  }
#else
  (void)program_environment;
#endif
  words.insert(words.end(), program_and_args.begin(), program_and_args.end());
  return words;
}

// Whether programs run under an emulator (added environment entries then go through
// program_command instead of the process environment).
inline constexpr bool kProgramsEmulated =
#ifdef NORVA_TEST_EMULATOR
    true;
#else
    false;
#endif

// argv for posix_spawn over `words` (pointers into it, null-terminated).
inline std::vector<char*> argv_of(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return argv;
}

}  // namespace norva_test
