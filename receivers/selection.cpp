// Listing receivers and the one rule that chooses among them.
#include <cstdlib>
#include <string>

#include "adapter.h"
#include "receiver.h"

namespace norva::receivers {

namespace {

// Only decimal digits, at most six of them, so the value always fits an unsigned; "007" gives 7,
// while "", "-1" and "1x" are refused.
bool parse_index(std::string_view text, unsigned& out) {
  if (text.empty() || text.size() > 6) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  out = static_cast<unsigned>(std::strtoul(std::string(text).c_str(), nullptr, 10));
  return true;
}

// A Bus over the libraries themselves: counting and listing pass straight to count_receivers and
// list_receivers.
class AttachedBus final : public Bus {
 public:
  int count(Kind kind) override { return count_receivers(kind); }
  std::vector<Entry> list() override { return list_receivers(); }
};

constexpr const char* kListHint = "norva-info lists the attached receivers";

}  // namespace

const char* kind_name(Kind kind) { return kind == Kind::kClassic ? "classic" : "kestrel"; }

std::optional<Kind> kind_from_name(std::string_view name) {
  for (Kind kind : {Kind::kClassic, Kind::kKestrel}) {
    if (name == kind_name(kind)) return kind;
  }
  return std::nullopt;
}

std::string describe(const Selection& s) {
  return std::string(kind_name(s.kind)) + ":" + std::to_string(s.index);
}

// Keeps positions, so entry i always gets index i. For example, listing "A1  B2 " with count 4
// gives "A1", "", "B2" and "" (the text ran out).
std::vector<Entry> entries_from_listing(Kind kind, std::string_view listing, int count) {
  std::vector<Entry> out;
  size_t pos = 0;
  for (int i = 0; i < count; ++i) {
    Entry e{kind, static_cast<unsigned>(i), {}};
    // Each serial ends in one blank; an unreadable one is the blank alone.
    const size_t blank = listing.find(' ', pos);
    // Without a further blank, pos moves to the end, so this entry and every later one keep an
    // empty serial.
    if (blank != std::string_view::npos) {
      e.serial = std::string(listing.substr(pos, blank - pos));
      pos = blank + 1;
    } else {
      pos = listing.size();
    }
    out.push_back(std::move(e));
  }
  return out;
}

int count_receivers(Kind kind) { return library_of(kind).count(); }

// Classic entries come before kestrel ones; the count is what the library's list returns, and any
// shortfall in its text becomes empty serials.
std::vector<Entry> list_receivers() {
  std::vector<Entry> out;
  for (Kind kind : {Kind::kClassic, Kind::kKestrel}) {
    std::string listing;
    const int count = library_of(kind).list(listing);
    for (Entry& e : entries_from_listing(kind, listing, count)) out.push_back(std::move(e));
  }
  return out;
}

// A kind prefix commits to index parsing, so "classic:" or "classic:x" fails instead of being
// taken as a serial; a bare "kestrel" has no colon and becomes a serial request.
std::optional<Request> parse_device_argument(std::string_view text) {
  Request r;
  for (Kind kind : {Kind::kClassic, Kind::kKestrel}) {
    const std::string prefix = std::string(kind_name(kind)) + ":";
    if (text.substr(0, prefix.size()) == prefix) {
      unsigned index = 0;
      if (!parse_index(text.substr(prefix.size()), index)) return std::nullopt;
      r.kind = kind;
      r.index = index;
      return r;
    }
  }
  // Any other text is a serial, unless it is empty or contains a blank, tab or newline.
  if (text.empty() || text.find_first_of(" \t\n") != std::string_view::npos) return std::nullopt;
  r.serial = std::string(text);
  return r;
}

// Each field the request sets narrows the match; fields left unset match every entry.
std::vector<Entry> matching_entries(const std::vector<Entry>& entries, const Request& request) {
  std::vector<Entry> out;
  for (const Entry& e : entries) {
    if (request.kind && e.kind != *request.kind) continue;
    if (request.index && e.index != *request.index) continue;
    if (request.serial && e.serial != *request.serial) continue;
    out.push_back(e);
  }
  return out;
}

Bus& attached_bus() {
  static AttachedBus bus;
  return bus;
}

// A serial wins over kind and index and costs a full listing; the first match in listing order is
// chosen.
std::optional<Selection> select_receiver(const Request& request, Bus& bus, std::string& failure) {
  if (request.serial) {
    const std::vector<Entry> found = matching_entries(bus.list(), request);
    if (!found.empty()) return Selection{found.front().kind, found.front().index};
    failure = "no receiver with serial " + *request.serial + "; " + kListHint;
    return std::nullopt;
  }
  if (request.kind) {
    const unsigned index = request.index.value_or(0);
    const int count = bus.count(*request.kind);
    // Widening keeps a negative count (a failed count) from turning into a huge unsigned value, so
    // it matches no index.
    if (static_cast<long long>(index) < count) return Selection{*request.kind, index};
    failure = "no " + std::string(kind_name(*request.kind)) + " receiver number " +
              std::to_string(index) + " (" + std::to_string(count < 0 ? 0 : count) +
              " attached, numbered from 0); " + kListHint;
    return std::nullopt;
  }
  // No kind and no serial: index 0 of the first kind that has any receiver attached.
  for (Kind kind : {Kind::kClassic, Kind::kKestrel}) {
    if (bus.count(kind) > 0) return Selection{kind, 0};
  }
  failure =
      "no receiver attached: connect a classic or kestrel receiver "
      "(norva-info lists what is found)";
  return std::nullopt;
}

std::optional<Selection> select_receiver(const Request& request, std::string& failure) {
  return select_receiver(request, attached_bus(), failure);
}

}  // namespace norva::receivers
