// Line splitting of standard input: line ends, the last line, and the length bound.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "bridge/line_reader.h"

namespace {

using netrelay::LineReader;

// All lines LineReader gives for `input` (read from an in-memory file).
std::vector<std::string> lines_of(const std::string& input) {
  const int fd = ::memfd_create("input", MFD_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::lseek(fd, 0, SEEK_SET);
  auto reader = std::make_unique<LineReader>(fd);
  std::vector<std::string> out;
  std::string line;
  while (reader->next(line)) out.push_back(line);
  ::close(fd);
  return out;
}

using Lines = std::vector<std::string>;

TEST(LineReader, LineEnds) {
  EXPECT_EQ(lines_of(""), Lines{});
  EXPECT_EQ(lines_of("a\nb\n"), (Lines{"a", "b"}));
  EXPECT_EQ(lines_of("a\r\nb"), (Lines{"a", "b"}));      // last line without a line feed
  EXPECT_EQ(lines_of("a\r\r\n"), (Lines{"a\r"}));        // one CR removed, with the LF only
  EXPECT_EQ(lines_of("a\rb\n\n"), (Lines{"a\rb", ""}));  // lone CR stays; empty line counts
  EXPECT_EQ(lines_of("tail\r"), (Lines{"tail\r"}));
}

TEST(LineReader, OverLongLinesAreSkippedWhole) {
  const std::string longest(LineReader::kMaxLine, 'x');
  const std::string too_long(LineReader::kMaxLine + 1, 'y');
  EXPECT_EQ(lines_of(too_long + "\nnext\n" + longest + "\n"), (Lines{"next", longest}));
  EXPECT_EQ(lines_of(longest + "\r\n"), (Lines{longest}));  // the CR LF does not count
  EXPECT_EQ(lines_of(longest + "\r\r\n"), Lines{});
  EXPECT_EQ(lines_of(longest), (Lines{longest}));
  EXPECT_EQ(lines_of(longest + "\r"), Lines{});  // no line feed: the CR is part of the line
  // Spanning several reads, and at the end of input without a line feed.
  const std::string huge(5 * LineReader::kMaxLine + 17, 'z');
  EXPECT_EQ(lines_of("a\n" + huge + "\nb\n" + huge), (Lines{"a", "b"}));
}

}  // namespace
