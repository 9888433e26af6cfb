/*
 * Builds and renders norva-info's per-receiver reports. collect_report opens one listed receiver
 * and fills in its board strings and sample rates; reports_text and reports_json then render the
 * whole vector. Every string a device sent passes through text_field or json_string, so odd bytes
 * cannot split a text line or break the JSON document, and number formats the rates the same way
 * for both outputs.
 */
#include "receiver_report.h"

#include "lineproto/utf8.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace norva::tools {

namespace {

// Whole finite values below 1e15 are printed without a fraction (2000000.0 gives "2000000");
// anything else uses %.17g, enough digits to round-trip a double (2500000.5 gives "2500000.5").
std::string number(double v) {
  char text[64];
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) {
    std::snprintf(text, sizeof text, "%.0f", v);
  } else {
    std::snprintf(text, sizeof text, "%.17g", v);
  }
  return text;
}

// A JSON string of what a device sent: control characters escaped, well-formed UTF-8 kept,
// every ill-formed part replaced by U+FFFD, so the document stays valid JSON.
std::string json_string(const std::string& s) {
  std::string out = "\"";
  // Ill-formed bytes are replaced first, so the switch below only ever sees well-formed UTF-8;
  // bytes of 0x80 and above are parts of multibyte sequences and are copied through.
  for (unsigned char c : lineproto::utf8_replace_invalid(s)) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          out += esc;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// A field of the text listing, on one line whatever the device sent: control characters
// (C0, DEL and C1) and the bytes of ill-formed UTF-8 shown as \xNN, a backslash doubled so
// that such a sequence is never ambiguous; well-formed text as it is.
std::string text_field(const std::string& s) {
  std::string out;
  std::string_view rest(s);
  auto hex = [&out](std::string_view bytes) {
    for (unsigned char c : bytes) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", c);
      out += esc;
    }
  };
  while (!rest.empty()) {
    // One UTF-8 sequence per step; its length decides both the bytes shown and how far rest
    // advances.
    const lineproto::Utf8Step step = lineproto::decode_utf8(rest);
    const std::string_view bytes = rest.substr(0, step.length);
    const uint32_t cp = step.code_point;
    // C1 controls are tested as code points, so U+0085, sent as the bytes C2 85, shows as
    // \xc2\x85.
    if (!step.valid || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      hex(bytes);
    } else if (cp == '\\') {
      out += "\\\\";
    } else {
      out += bytes;
    }
    rest.remove_prefix(step.length);
  }
  return out;
}

}  // namespace

bool collect_report(const norva::receivers::Entry& entry, ReceiverReport& report,
                    std::string& failure) {
  using namespace norva::receivers;
  // Copied before the open, so a failed open still leaves the listed kind, index and serial in the
  // report.
  report.entry = entry;
  auto receiver = open_receiver(Selection{entry.kind, entry.index}, failure);
  if (!receiver) return false;
  receiver->board(report.board);
  // The serial read from the board replaces the listed one only when it is non-empty.
  if (!report.board.serial.empty()) report.entry.serial = report.board.serial;
  receiver->sample_rates(report.sample_rates);
  return true;
}

std::string reports_text(const std::vector<ReceiverReport>& reports) {
  std::string out;
  for (const ReceiverReport& r : reports) {
    out += std::string(norva::receivers::kind_name(r.entry.kind)) + ":" +
           std::to_string(r.entry.index) + "  serial " + text_field(r.entry.serial) + "\n";
    out += "  manufacturer  " + text_field(r.board.manufacturer) + "\n";
    out += "  product       " + text_field(r.board.product) + "\n";
    out += "  hw revision   " + text_field(r.board.hw_revision) + "\n";
    out += "  firmware      " + text_field(r.board.fw_version) + "\n";
    out += "  sample rates ";
    for (double rate : r.sample_rates) {
      out += ' ';
      out += number(rate);
    }
    // An empty rate list, for example after a failed open, prints "(unknown)" instead of a bare
    // "Hz".
    out += r.sample_rates.empty() ? " (unknown)\n" : " Hz\n";
  }
  return out;
}

std::string reports_json(const std::vector<ReceiverReport>& reports) {
  std::string out = "{\"receivers\":[";
  for (size_t i = 0; i < reports.size(); ++i) {
    const ReceiverReport& r = reports[i];
    // Comma before every element but the first keeps the array valid JSON.
    if (i > 0) out += ",";
    out += "{\"kind\":" + json_string(norva::receivers::kind_name(r.entry.kind)) +
           ",\"index\":" + std::to_string(r.entry.index) +
           ",\"serial\":" + json_string(r.entry.serial) +
           ",\"manufacturer\":" + json_string(r.board.manufacturer) +
           ",\"product\":" + json_string(r.board.product) +
           ",\"hw_revision\":" + json_string(r.board.hw_revision) +
           ",\"fw_version\":" + json_string(r.board.fw_version) + ",\"sample_rates\":[";
    for (size_t k = 0; k < r.sample_rates.size(); ++k) {
      if (k > 0) out += ',';
      out += number(r.sample_rates[k]);
    }
    out += "]}";
  }
  return out + "]}\n";
}

}  // namespace norva::tools
