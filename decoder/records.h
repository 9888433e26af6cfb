// JSON line records written by the decoder, and where they go.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dialwatch {

// Destination of finished record lines (each already ends in a line feed). The program
// writes to standard output; the benchmark and the tests point it at memory or nowhere.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  virtual void write_line(std::string_view line) = 0;
};

// Writes each line to a file descriptor at once, retrying short writes. A failed write loses
// the record and nothing else: the decoder goes on reading its input.
class FdSink final : public RecordSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  void write_line(std::string_view line) override;

 private:
  int fd_;
};

class StringSink final : public RecordSink {
 public:
  void write_line(std::string_view line) override { text_.append(line); }
  const std::string& text() const { return text_; }
  void clear() { text_.clear(); }

 private:
  std::string text_;
};

class NullSink final : public RecordSink {
 public:
  void write_line(std::string_view line) override { bytes_ += line.size(); }
  std::size_t bytes() const { return bytes_; }

 private:
  std::size_t bytes_ = 0;
};

// (key, value text) pairs; values are inserted as given (strings come pre-quoted).
using Pairs = std::vector<std::pair<std::string_view, std::string>>;

// The text as a JSON string: quotes around it, line feed as \n, '"' and '\' escaped, other
// control characters below 0x20 as \u00XX; everything else unchanged.
std::string quote_json(std::string_view text);

void write_record(RecordSink& sink, std::string_view line);
void write_log(RecordSink& sink, std::string_view text);
void write_status(RecordSink& sink, std::string_view text);
void write_row(RecordSink& sink, std::string_view table, const Pairs& columns);
void write_message(RecordSink& sink, std::string_view text, const Pairs& fields);

}  // namespace dialwatch
