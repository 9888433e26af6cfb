// Reads command lines from a file descriptor with a bounded line length.
#pragma once

#include <cstddef>
#include <string>

namespace netrelay {

class LineReader {
 public:
  // Longest accepted line in bytes (without its CR LF or LF). Real commands are a few dozen bytes;
  // the bound keeps a host that never sends a line feed from growing memory without limit.
  static constexpr std::size_t kMaxLine = 64 * 1024;

  explicit LineReader(int fd);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Gives the next line without its line feed (and without a carriage return directly before
  // it); a last line without a line feed counts too. Returns false when the input has ended
  // or a read failed. A line longer than kMaxLine is skipped whole, up to and including its
  // line feed, without being stored.
  bool next(std::string& line);

 private:
  bool fill();  // one read into the buffer; false at end of input or on failure

  int fd_;
  bool ended_ = false;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  char buf_[64 * 1024];
};

}  // namespace netrelay
