// Vendor requests as an emulated receiver saw them, in a comparable form, with builders for
// the requests a library sends and faults on them. Shared by the tests of both libraries.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <vector>

#include "usbemu/usbemu.h"

namespace norva_test {

// One vendor request as the receiver saw it. For IN requests `length` is wLength and `data`
// stays empty; for OUT requests `length` is the data size.
struct Req {
  uint8_t type = 0;
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
  uint16_t length = 0;
  std::vector<uint8_t> data;
  bool operator==(const Req&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Req& r) {
  char head[64];
  std::snprintf(head, sizeof head, "{%02X %02X v=%04X i=%04X n=%u", r.type, r.request, r.value,
                r.index, static_cast<unsigned>(r.length));
  os << head;
  for (uint8_t b : r.data) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02X", b);
    os << hex;
  }
  return os << "}";
}

inline std::vector<Req> requests(const std::vector<usbemu::ControlRecord>& log) {
  std::vector<Req> out;
  for (const auto& rec : log) {
    Req r{rec.setup.request_type, rec.setup.request, rec.setup.value,
          rec.setup.index,        rec.setup.length,  {}};
    if (!rec.setup.is_in()) r.data = rec.data;
    out.push_back(r);
  }
  return out;
}

inline Req out_req(uint8_t request, uint16_t value, uint16_t index = 0,
                   std::vector<uint8_t> data = {}) {
  return Req{0x40, request, value, index, static_cast<uint16_t>(data.size()), std::move(data)};
}
inline Req in_req(uint8_t request, uint16_t value, uint16_t index, uint16_t length) {
  return Req{0xC0, request, value, index, length, {}};
}
// A fault on requests with bRequest `request` (optionally also bmRequestType and wIndex).
inline usbemu::Fault fault_on(uint8_t request, usbemu::FaultKind kind, size_t short_length = 0,
                              std::optional<uint16_t> index = std::nullopt,
                              std::optional<uint8_t> request_type = std::nullopt) {
  usbemu::Fault f;
  f.match.request = request;
  f.match.index = index;
  f.match.request_type = request_type;
  f.kind = kind;
  f.short_length = short_length;
  return f;
}

inline void append(std::vector<Req>& to, const std::vector<Req>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

}  // namespace norva_test
