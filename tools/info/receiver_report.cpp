#include "receiver_report.h"

#include <cmath>
#include <cstdio>

namespace norvatools {

namespace {

std::string number(double v) {
  char text[64];
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) {
    std::snprintf(text, sizeof text, "%.0f", v);
  } else {
    std::snprintf(text, sizeof text, "%.17g", v);
  }
  return text;
}

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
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

}  // namespace

bool collect_report(const ReceiverEntry& entry, ReceiverReport& report, Failure& failure) {
  report.entry = entry;
  auto receiver = open_receiver(Selection{entry.kind, entry.index}, failure);
  if (!receiver) return false;
  receiver->board_info(report.board);
  if (!report.board.serial.empty()) report.entry.serial = report.board.serial;
  receiver->sample_rates(report.sample_rates);
  return true;
}

std::string reports_text(const std::vector<ReceiverReport>& reports) {
  std::string out;
  for (const ReceiverReport& r : reports) {
    out += std::string(kind_name(r.entry.kind)) + ":" + std::to_string(r.entry.index) +
           "  serial " + r.entry.serial + "\n";
    out += "  manufacturer  " + r.board.manufacturer + "\n";
    out += "  product       " + r.board.product + "\n";
    out += "  hw revision   " + r.board.hw_revision + "\n";
    out += "  firmware      " + r.board.fw_version + "\n";
    out += "  sample rates ";
    for (double rate : r.sample_rates) {
      out += ' ';
      out += number(rate);
    }
    out += r.sample_rates.empty() ? " (unknown)\n" : " Hz\n";
  }
  return out;
}

std::string reports_json(const std::vector<ReceiverReport>& reports) {
  std::string out = "{\"receivers\":[";
  for (size_t i = 0; i < reports.size(); ++i) {
    const ReceiverReport& r = reports[i];
    if (i > 0) out += ",";
    out += "{\"kind\":" + json_string(kind_name(r.entry.kind)) +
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

}  // namespace norvatools
