/*
 * Builds each JSON record as one string and passes it, line feed included, to a RecordSink in a
 * single write_line call. Keys and texts go through quote_json; Pairs values are appended
 * verbatim, so callers must hand in finished JSON such as quoted strings or formatted numbers.
 */
#include "records.h"

#include <unistd.h>
#include <cerrno>

namespace dialwatch {

void FdSink::write_line(std::string_view line) {
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    // A short write advances p and left and the loop writes the rest; an interrupted write is
    // repeated.
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // output errors are ignored; the record is lost
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

std::string quote_json(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (const char ch : text) {
    // Unsigned, so UTF-8 bytes at 0x80 and above pass through unchanged instead of matching the
    // control-character test.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      out.append("\\n");
    } else if (c == '"') {
      out.append("\\\"");
    } else if (c == '\\') {
      out.append("\\\\");
    } else if (c < 0x20) {
      out.append("\\u00");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    } else {
      out.push_back(ch);
    }
  }
  out.push_back('"');
  return out;
}

void write_record(RecordSink& sink, std::string_view line) {
  std::string out;
  out.reserve(line.size() + 1);
  out.append(line);
  out.push_back('\n');
  sink.write_line(out);
}

namespace {

void append_pairs(std::string& out, const Pairs& pairs) {
  bool first = true;
  for (const auto& [key, value] : pairs) {
    // A comma only between pairs; empty Pairs leave an empty object.
    if (!first) out.push_back(',');
    first = false;
    out.append(quote_json(key));
    out.push_back(':');
    out.append(value);
  }
}

// type goes in unquoted and unescaped; only "log" and "status" are passed here.
void write_text_record(RecordSink& sink, std::string_view type, std::string_view text) {
  std::string line = "{\"type\":\"";
  line.append(type);
  line.append("\",\"text\":");
  line.append(quote_json(text));
  line.push_back('}');
  write_record(sink, line);
}

}  // namespace

void write_log(RecordSink& sink, std::string_view text) { write_text_record(sink, "log", text); }

void write_status(RecordSink& sink, std::string_view text) {
  write_text_record(sink, "status", text);
}

void write_row(RecordSink& sink, std::string_view table, const Pairs& columns) {
  // Gives {"type":"row","table":"dtmf","cols":{"digit":"5",…}}.
  std::string line = "{\"type\":\"row\",\"table\":";
  line.append(quote_json(table));
  line.append(",\"cols\":{");
  append_pairs(line, columns);
  line.append("}}");
  write_record(sink, line);
}

void write_message(RecordSink& sink, std::string_view text, const Pairs& fields) {
  std::string line = "{\"type\":\"message\",\"text\":";
  line.append(quote_json(text));
  line.append(",\"fields\":{");
  append_pairs(line, fields);
  line.append("}}");
  write_record(sink, line);
}

}  // namespace dialwatch
