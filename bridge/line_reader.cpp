#include "bridge/line_reader.h"

#include "lineproto/input.h"

#include <unistd.h>
#include <cstring>

namespace netrelay {

LineReader::LineReader(int fd) : fd_(fd) {}

bool LineReader::fill() {
  if (ended_) return false;
  const ssize_t n = lineproto::read_some(fd_, buf_, sizeof buf_);
  if (n > 0) {
    start_ = 0;
    end_ = static_cast<std::size_t>(n);
    return true;
  }
  // End of input, a closed or invalid descriptor, or any other failure: no more lines.
  ended_ = true;
  return false;
}

bool LineReader::next(std::string& line) {
  line.clear();
  bool discarding = false;  // inside a line that has grown past the bound
  bool have_bytes = false;  // some byte of the current line has been read
  // One byte over kMaxLine may be a carriage return that goes with the line feed.
  constexpr std::size_t kHold = kMaxLine + 1;
  for (;;) {
    if (start_ == end_ && !fill()) {
      // A last line without a line feed still counts, unless it was too long.
      return have_bytes && !discarding && line.size() <= kMaxLine;
    }
    const char* begin = buf_ + start_;
    const std::size_t avail = end_ - start_;
    const void* lf = std::memchr(begin, '\n', avail);
    const std::size_t take =
        lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - begin) : avail;
    have_bytes = true;
    if (!discarding) {
      if (line.size() + take > kHold) {
        discarding = true;
        line.clear();
      } else {
        line.append(begin, take);
      }
    }
    start_ += take;
    if (!lf) continue;
    ++start_;  // the line feed
    if (!discarding) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() <= kMaxLine) return true;
    }
    // Too long: skipped, and the next line starts after this line feed.
    discarding = false;
    have_bytes = false;
    line.clear();
  }
}

}  // namespace netrelay
