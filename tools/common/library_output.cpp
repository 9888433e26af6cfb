/*
 * Splits the process's standard output in two: the tools' data goes to a stream on a copy of the
 * original descriptor 1, while descriptor 1 itself, where the libraries' printf lands, points at
 * /dev/null, or during a capture at a pipe drained by a reader thread.
 */
#include "library_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <thread>

namespace norvatools {

namespace {
FILE* data_stream = stdout;
}

void divert_library_output() {
  std::fflush(stdout);
  // At least 3, so the copy never takes 0, 1 or 2.
  const int saved = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved < 0) return;
  FILE* out = fdopen(saved, "w");
  if (out == nullptr) return;
  data_stream = out;
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    close(null);
  }
}

FILE* data_out() { return data_stream; }

std::string capture_library_output(const std::function<void()>& call,
                                   const std::function<void(std::string_view)>& on_text) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    call();
    return {};
  }
  std::fflush(stdout);
  const int previous = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  dup2(fds[1], STDOUT_FILENO);
  close(fds[1]);
  std::string text;
  std::thread reader([&] {
    char buf[4096];
    for (;;) {
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      const std::string_view chunk(buf, static_cast<size_t>(n));
      text.append(chunk);
      if (on_text) on_text(chunk);
    }
  });
  call();
  // Pushes what call left in stdout's buffer into the pipe before descriptor 1 is restored.
  std::fflush(stdout);
  // Put the previous standard output back: the pipe's last writer closes, the reader ends.
  if (previous >= 0) {
    dup2(previous, STDOUT_FILENO);
    close(previous);
  }
  reader.join();
  close(fds[0]);
  return text;
}

}  // namespace norvatools
