// Runs a built program as a user does from a shell: a child process with its standard output
// and error on pipes, an optional standard input text, and a bounded wait. Nothing sleeps.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tooltest {

using namespace std::chrono_literals;

struct RunResult {
  int status = -1;  // exit code, 128 + signal number, -1 when it did not end in time
  std::string out;
  std::string err;
};

// Runs argv (argv[0] a path) to its end, at most `limit`, and returns what it wrote.
RunResult run(const std::vector<std::string>& argv, std::chrono::milliseconds limit = 150s);

// A running program whose output is read while it runs.
class Process {
 public:
  struct Options {
    // Standard error is a terminal (a pseudo-terminal in raw mode), as for a user at a shell:
    // the tools then draw their progress lines there.
    bool stderr_terminal = false;
  };
  explicit Process(const std::vector<std::string>& argv) : Process(argv, Options{}) {}
  Process(const std::vector<std::string>& argv, const Options& options);
  ~Process();  // kills and reaps the program when it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Reads standard output until it holds at least `bytes` bytes (or ends, or `limit`
  // passes); returns whether it got them.
  bool read_out_at_least(size_t bytes, std::chrono::milliseconds limit = 120s);
  // Waits until standard error contains `text`.
  bool wait_err_contains(const std::string& text, std::chrono::milliseconds limit = 120s);
  // Waits until `holds` is true of standard error, reading only standard error meanwhile: the
  // program's standard output is left unread (a reader that stalls).
  bool wait_err_leaving_out_unread(const std::function<bool(const std::string&)>& holds,
                                   std::chrono::milliseconds limit = 120s);
  void signal(int sig);
  // Reads both pipes to their end and waits for the exit (bounded); the exit status.
  int wait_exit(std::chrono::milliseconds limit = 120s);

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  pid_t pid() const { return pid_; }

 private:
  // One poll round over the open pipes (standard output too unless `skip_out`), until
  // `deadline`; false when nothing is open.
  bool pump(std::chrono::steady_clock::time_point deadline, bool skip_out = false);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  bool exited_ = false;
  int status_ = -1;
};

}  // namespace tooltest
