// Listing, choosing and opening receivers of both kinds.
#include "receiver.h"

#include "library_output.h"
#include "receiver_backends.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace norvatools {

namespace {

// Whitespace-separated serials, in the order the backend listed its receivers.
std::vector<std::string> split_serials(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string s;
  while (in >> s) out.push_back(s);
  return out;
}

void append_entries(std::vector<ReceiverEntry>& out, Kind kind, int count,
                    const std::string& text) {
  std::vector<std::string> serials = split_serials(text);
  // One entry per counted receiver, numbered from 0 within its kind.
  for (int i = 0; i < count; ++i) {
    ReceiverEntry e;
    e.kind = kind;
    e.index = static_cast<unsigned>(i);
    // A receiver whose serial cannot be read contributes only its blank.
    if (static_cast<size_t>(i) < serials.size()) e.serial = serials[static_cast<size_t>(i)];
    out.push_back(e);
  }
}

bool parse_index(const std::string& text, unsigned& out) {
  // At most six digits, so the value fits in unsigned; signs and blanks are refused.
  if (text.empty() || text.size() > 6) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  out = static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
  return true;
}

}  // namespace

// Any kind other than kClassic is named kestrel.
const char* kind_name(Kind kind) { return kind == Kind::kClassic ? "classic" : "kestrel"; }

std::string describe(const Selection& s) {
  return std::string(kind_name(s.kind)) + ":" + std::to_string(s.index);
}

// Classic receivers come first, then kestrel; text is cleared so the second list does not reuse
// the first's serials.
std::vector<ReceiverEntry> list_receivers() {
  std::vector<ReceiverEntry> out;
  std::string text;
  const int classic = classic_backend::list(text);
  append_entries(out, Kind::kClassic, classic, text);
  text.clear();
  const int kestrel = kestrel_backend::list(text);
  append_entries(out, Kind::kKestrel, kestrel, text);
  return out;
}

std::optional<DeviceRequest> parse_device_request(const std::string& text) {
  DeviceRequest r;
  // A kind prefix with a bad index is refused outright rather than taken as a serial: "classic:x"
  // fails, "classic:2" gives index 2.
  for (Kind kind : {Kind::kClassic, Kind::kKestrel}) {
    const std::string prefix = std::string(kind_name(kind)) + ":";
    if (text.rfind(prefix, 0) == 0) {
      if (!parse_index(text.substr(prefix.size()), r.index)) return std::nullopt;
      r.kind = kind;
      return r;
    }
  }
  // Anything else is a serial, which must be non-empty and one word, as split_serials produces
  // them.
  if (text.empty() || text.find_first_of(" \t\n") != std::string::npos) return std::nullopt;
  r.serial = text;
  return r;
}

std::optional<Selection> select_receiver(const std::optional<DeviceRequest>& request,
                                         Failure& failure) {
  // Without a request, the first classic receiver is chosen, else the first kestrel.
  if (!request) {
    if (classic_backend::count() > 0) return Selection{Kind::kClassic, 0};
    if (kestrel_backend::count() > 0) return Selection{Kind::kKestrel, 0};
    failure.message =
        "no receiver attached: connect a classic or kestrel receiver "
        "(norva-info lists what is found)";
    return std::nullopt;
  }
  if (request->kind) {
    const int count =
        *request->kind == Kind::kClassic ? classic_backend::count() : kestrel_backend::count();
    // Example: kestrel:1 with one kestrel attached fails with "(1 attached, numbered from 0)".
    if (static_cast<int>(request->index) < count) return Selection{*request->kind, request->index};
    failure.message = "no " + std::string(kind_name(*request->kind)) + " receiver number " +
                      std::to_string(request->index) + " (" + std::to_string(count) +
                      " attached, numbered from 0); norva-info lists the attached receivers";
    return std::nullopt;
  }
  // Serials are matched exactly over both kinds; the first match wins, classic before kestrel.
  for (const ReceiverEntry& e : list_receivers()) {
    if (e.serial == request->serial) return Selection{e.kind, e.index};
  }
  failure.message =
      "no receiver with serial " + request->serial + "; norva-info lists the attached receivers";
  return std::nullopt;
}

std::unique_ptr<Receiver> open_receiver(const Selection& s, Failure& failure) {
  int code = 0;
  std::unique_ptr<Receiver> receiver;
  // What the library prints on a failed open is the only place the reason shows.
  const std::string said = capture_library_output([&] {
    receiver = s.kind == Kind::kClassic ? classic_backend::open(s.index, code)
                                        : kestrel_backend::open(s.index, code);
  });
  if (receiver) return receiver;
  int usb_error = 0;
  const size_t at = said.find("usb_open error ");
  // 15 is the length of "usb_open error ", so atoi reads the number after it: "usb_open error -3"
  // gives -3.
  if (at != std::string::npos) usb_error = std::atoi(said.c_str() + at + 15);
  const std::string what = "cannot open " + describe(s);
  // Checked in order: -3, a refused interface claim, any other USB error, and only then the
  // backend's text for code.
  if (usb_error == -3) {
    failure.message = what +
                      ": access denied; install the udev rule norva-sdr.rules "
                      "(lib/udev/rules.d of the installation) into /etc/udev/rules.d, "
                      "then replug the receiver";
  } else if (said.find("usb_claim_interface error") != std::string::npos) {
    failure.message = what + ": its interface cannot be claimed; close the program that uses it";
  } else if (usb_error != 0) {
    failure.message = what + ": USB error " + std::to_string(usb_error) +
                      " while opening it; replug it and try again";
  } else {
    failure.message = what + ": " +
                      (s.kind == Kind::kClassic ? classic_backend::error_text(code)
                                                : kestrel_backend::error_text(code)) +
                      "; replug it and try again";
  }
  return nullptr;
}

}  // namespace norvatools
