// Captures what the library prints to standard output (fd 1) while a piece of code runs.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

namespace norva_test {

class StdoutCapture {
 public:
  StdoutCapture() {
    std::fflush(stdout);
    file_ = std::tmpfile();
    saved_ = dup(1);
    dup2(fileno(file_), 1);
  }
  ~StdoutCapture() { finish(); }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Stops capturing and returns everything printed since construction.
  std::string finish() {
    if (file_ == nullptr) return text_;
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    std::rewind(file_);
    char chunk[4096];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, file_)) > 0) text_.append(chunk, n);
    std::fclose(file_);
    file_ = nullptr;
    return text_;
  }

 private:
  std::FILE* file_ = nullptr;
  int saved_ = -1;
  std::string text_;
};

// Runs `f` and returns its standard output.
template <typename F>
std::string capture_stdout(F&& f) {
  StdoutCapture capture;
  f();
  return capture.finish();
}

}  // namespace norva_test
