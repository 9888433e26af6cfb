// libusb-1.0's API, as far as the receiver libraries use it, over the fuzzer's decisions (see
// usb_standin.h). Each answer reads its decision byte first; zero is the well-behaved answer.
//   control transfer:  bits 0-2: 0 full reply, 1 short reply, 2 longer than asked (babble:
//                      LIBUSB_ERROR_OVERFLOW, or cut to the length asked), 3 stall, 4 time-out,
//                      5 I/O error, 6 the device is lost, 7 another libusb error;
//                      reply contents: a count byte and that many bytes, repeated to fill.
//                      An OUT request either goes out whole (0 to 2) or fails: the kernel does
//                      not report a control OUT data stage cut short as a success.
//   bulk completion:   bits 0-2: 0 full, 1 short (any length, empty and odd included),
//                      2 overflow, 3 stall, 4 nothing happens this time, 5 transfer error,
//                      6 the device is lost, 7 event handling fails; contents as above.
//   init, list, open, claim, submit: a byte of 0xF0 or more fails the call.
#include <libusb.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "usb_standin.h"

struct libusb_context {
  bool interrupted = false;
  int open_handles = 0;
  bool events_locked = false;  // a round of event handling runs (libusb's event lock is held)
};

struct libusb_device {
  libusb_device_descriptor desc{};
  libusb_context* listed_by = nullptr;  // the context of the newest list holding it
  bool gone = false;
  int refs = 0;
};

struct libusb_device_handle {
  libusb_context* ctx = nullptr;
  libusb_device* device = nullptr;
  bool claimed = false;
};

namespace usb_standin {

namespace {

constexpr long kMaxEventsPerSession = 200000;
constexpr long kMaxCallsPerSession = 2000000;
constexpr uint16_t kVendor = 0x16D0;
constexpr uint16_t kProduct = 0x132E;

[[noreturn]] void misuse(const char* what) {
  std::fprintf(stderr, "libusb stand-in: %s\n", what);
  std::abort();
}

struct TransferState {
  bool in_flight = false;
  bool cancel_requested = false;
  int cancel_delay = 0;  // event handling calls before a cancelled transfer comes back
};

struct Session {
  Decisions in;
  std::vector<std::unique_ptr<libusb_device>> bus;
  std::unordered_set<libusb_context*> contexts;
  std::unordered_set<libusb_device**> lists;
  std::unordered_set<libusb_device_handle*> handles;
  std::unordered_map<libusb_transfer*, TransferState> transfers;
  std::deque<libusb_transfer*> in_flight;  // submission order
  int device_refs = 0;
  long events = 0;
  long calls = 0;
  long events_since_arm = 0;
  long host_after = -1;
  std::function<void()> host_action;
  std::vector<EventCall> event_calls;
  uint64_t clock_ms = 0;
  AnswerModel* model = nullptr;
};

Session& session() {
  static Session* s = new Session;  // lives as long as the fuzzing process
  return *s;
}

Decisions& in() {
  Session& s = session();
  if (++s.calls > kMaxCallsPerSession) misuse("the session does not end (hang)");
  return s.in;
}

// A failure chosen by a decision byte of 0xF0 or more, from the codes that call can give.
bool fails(uint8_t decision) { return decision >= 0xF0; }

int pick(uint8_t selector, std::initializer_list<int> codes) {
  return *(codes.begin() + selector % codes.size());
}

// Reply contents: a count byte, that many bytes, repeated over `n` bytes (zeros for none).
void fill(uint8_t* dst, size_t n) {
  Decisions& d = in();
  uint8_t piece[255];
  const size_t count = d.byte();
  for (size_t i = 0; i < count; ++i) piece[i] = d.byte();
  if (dst == nullptr) return;
  if (count == 0) {
    std::memset(dst, 0, n);
    return;
  }
  // Doubling copies: a quarter-megabyte buffer in a few calls.
  std::memcpy(dst, piece, std::min(count, n));
  for (size_t done = std::min(count, n); done < n; done *= 2) {
    std::memcpy(dst + done, dst, std::min(done, n - done));
  }
}

// The decisions that make a control IN request answer `reply` (a stall for none).
void plan_control_reply(const std::optional<std::vector<uint8_t>>& reply, uint16_t length) {
  if (!reply) {
    session().in.plan({3});
    return;
  }
  std::vector<uint8_t> plan;
  const size_t n = std::min<size_t>(reply->size(), length);
  if (n == length) {
    plan.push_back(0);
  } else {
    plan = {1, static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>(n >> 8)};
  }
  // The shortest piece that repeats into the reply (a seed stays small), at most 255 bytes.
  size_t piece = std::min<size_t>(n, 255);
  for (size_t p = 1; p < piece; ++p) {
    bool repeats = true;
    for (size_t i = p; i < n && repeats; ++i) repeats = (*reply)[i] == (*reply)[i % p];
    if (repeats) {
      piece = p;
      break;
    }
  }
  plan.push_back(static_cast<uint8_t>(piece));
  plan.insert(plan.end(), reply->begin(), reply->begin() + static_cast<std::ptrdiff_t>(piece));
  session().in.plan(plan);
}

// The decisions of a full bulk buffer filled with the model's piece.
void plan_bulk() {
  std::vector<uint8_t> piece = session().model->bulk_piece();
  if (piece.size() > 255) piece.resize(255);
  std::vector<uint8_t> plan{0, static_cast<uint8_t>(piece.size())};
  plan.insert(plan.end(), piece.begin(), piece.end());
  session().in.plan(plan);
}

void advance(const timeval* tv) {
  if (tv != nullptr) {
    session().clock_ms +=
        static_cast<uint64_t>(tv->tv_sec) * 1000u + static_cast<uint64_t>(tv->tv_usec) / 1000u;
  }
}

libusb_device_handle* known_handle(libusb_device_handle* h) {
  if (h == nullptr || session().handles.count(h) == 0) misuse("unknown device handle");
  return h;
}

TransferState& known_transfer(libusb_transfer* t) {
  auto it = session().transfers.find(t);
  if (it == session().transfers.end()) misuse("unknown transfer");
  return it->second;
}

void lose_device(libusb_device* device) { device->gone = true; }

// Ends transfer t with a status and runs its callback (which may resubmit it).
void complete(libusb_transfer* t, libusb_transfer_status status, int actual) {
  Session& s = session();
  TransferState& st = known_transfer(t);
  st.in_flight = false;
  st.cancel_requested = false;
  s.in_flight.erase(std::find(s.in_flight.begin(), s.in_flight.end(), t));
  t->status = status;
  t->actual_length = actual;
  if (t->callback != nullptr) t->callback(t);
}

void complete_with_data(libusb_transfer* t, libusb_transfer_status status, int actual) {
  fill(t->buffer, static_cast<size_t>(actual));
  complete(t, status, actual);
}

std::vector<libusb_transfer*> in_flight_of(libusb_context* ctx) {
  std::vector<libusb_transfer*> mine;
  for (libusb_transfer* t : session().in_flight) {
    if (t->dev_handle != nullptr && t->dev_handle->ctx == ctx) mine.push_back(t);
  }
  return mine;
}

}  // namespace

Decisions& decisions() { return session().in; }

void set_answer_model(AnswerModel* model) { session().model = model; }

void begin_session(const uint8_t* data, size_t size, DeviceKind own) {
  Session& s = session();
  if (!books().all_returned()) misuse("a session began before the last one gave everything back");
  s.in.reset(data, size);
  s.bus.clear();
  s.events = s.calls = s.events_since_arm = 0;
  s.host_after = -1;
  s.host_action = nullptr;
  s.event_calls.clear();
  s.clock_ms = 0;
  const int count = 1 + s.in.byte() % 3;
  for (int i = 0; i < count; ++i) {
    auto device = std::make_unique<libusb_device>();
    const uint8_t choice = s.in.byte() % 3;
    const uint8_t strings = s.in.byte();
    DeviceKind kind = choice == 2                                      ? DeviceKind::kUnrelated
                      : (choice == 0) == (own == DeviceKind::kClassic) ? DeviceKind::kClassic
                                                                       : DeviceKind::kKestrel;
    libusb_device_descriptor& d = device->desc;
    d.bLength = LIBUSB_DT_DEVICE_SIZE;
    d.bDescriptorType = LIBUSB_DT_DEVICE;
    d.bcdUSB = 0x0200;
    d.bMaxPacketSize0 = 64;
    d.idVendor = kind == DeviceKind::kUnrelated ? 0x1234 : kVendor;
    d.idProduct = kind == DeviceKind::kUnrelated ? 0x5678 : kProduct;
    d.bcdDevice = kind == DeviceKind::kKestrel ? 0x0101 : 0x0000;
    // Zero: the usual indices; otherwise any of 0 to 3 for each (0: no string at all).
    d.iManufacturer = strings == 0 ? 1 : strings & 3;
    d.iProduct = strings == 0 ? 2 : (strings >> 2) & 3;
    d.iSerialNumber = strings == 0 ? 3 : (strings >> 4) & 3;
    d.bNumConfigurations = 1;
    s.bus.push_back(std::move(device));
  }
}

int devices_of_kind(DeviceKind kind) {
  int n = 0;
  for (const auto& device : session().bus) {
    const uint16_t bcd = device->desc.bcdDevice;
    const bool unrelated = device->desc.idVendor != kVendor;
    if (kind == DeviceKind::kUnrelated
            ? unrelated
            : !unrelated && (bcd == 0x0101) == (kind == DeviceKind::kKestrel)) {
      ++n;
    }
  }
  return n;
}

Books books() {
  Session& s = session();
  Books b;
  b.contexts = static_cast<int>(s.contexts.size());
  b.device_lists = static_cast<int>(s.lists.size());
  b.device_refs = s.device_refs;
  b.handles = static_cast<int>(s.handles.size());
  for (libusb_device_handle* h : s.handles) b.claimed_interfaces += h->claimed ? 1 : 0;
  b.transfers = static_cast<int>(s.transfers.size());
  b.transfers_in_flight = static_cast<int>(s.in_flight.size());
  return b;
}

void arm_host_action(int after_events, std::function<void()> action) {
  Session& s = session();
  s.events_since_arm = 0;
  s.host_after = after_events;
  s.host_action = std::move(action);
}

void disarm_host_action() {
  session().host_after = -1;
  session().host_action = nullptr;
}

long events_since_arm() { return session().events_since_arm; }

const std::vector<EventCall>& event_calls() { return session().event_calls; }

uint64_t virtual_ms() { return session().clock_ms; }

}  // namespace usb_standin

using usb_standin::in;
using usb_standin::misuse;
using usb_standin::session;

namespace usb_standin {

// One round of event handling on ctx: what the kernel hands back on its own, else the
// device's next move for the oldest transfer.
int handle_once(libusb_context* ctx, const timeval* tv) {
  Session& s = session();
  // What the kernel hands back without being asked: cancelled transfers and those of a lost
  // device, all in one go.
  bool any = false;
  for (libusb_transfer* t : in_flight_of(ctx)) {
    if (t->dev_handle->device->gone) {
      complete(t, LIBUSB_TRANSFER_NO_DEVICE, 0);
      any = true;
    } else if (s.transfers[t].cancel_requested && s.transfers[t].cancel_delay-- <= 0) {
      // Bit 0 set: the transfer had completed before the cancellation reached it.
      if ((in().byte() & 1) != 0) {
        complete_with_data(t, LIBUSB_TRANSFER_COMPLETED, t->length);
      } else {
        complete(t, LIBUSB_TRANSFER_CANCELLED, 0);
      }
      any = true;
    }
  }
  if (any) return 0;

  std::vector<libusb_transfer*> mine = in_flight_of(ctx);
  // A transfer being cancelled is the kernel's now: the device completes only the others.
  std::erase_if(mine, [&](libusb_transfer* t) { return s.transfers[t].cancel_requested; });
  if (mine.empty()) {
    advance(tv);
    return 0;
  }
  libusb_transfer* t = mine.front();
  Decisions& d = in();
  if (s.model != nullptr) plan_bulk();
  switch (d.byte() & 7) {
    case 0: complete_with_data(t, LIBUSB_TRANSFER_COMPLETED, t->length); break;
    case 1: {
      const int n =
          t->length == 0 ? 0 : static_cast<int>(d.u32() % static_cast<uint32_t>(t->length));
      complete_with_data(t, LIBUSB_TRANSFER_COMPLETED, n);
      break;
    }
    case 2: complete_with_data(t, LIBUSB_TRANSFER_OVERFLOW, t->length); break;
    case 3: complete(t, LIBUSB_TRANSFER_STALL, 0); break;
    case 4: advance(tv); break;
    case 5: complete(t, LIBUSB_TRANSFER_ERROR, 0); break;
    case 6:
      lose_device(t->dev_handle->device);
      for (libusb_transfer* lost : mine) complete(lost, LIBUSB_TRANSFER_NO_DEVICE, 0);
      break;
    default:
      return pick(d.byte(), {LIBUSB_ERROR_INTERRUPTED, LIBUSB_ERROR_IO, LIBUSB_ERROR_NO_MEM,
                             LIBUSB_ERROR_OTHER});
  }
  return 0;
}

// The thread that handles a round of events holds libusb's event lock throughout, and calls
// the completion callbacks under it: a synchronous transfer or another round of events from a
// callback would wait for that lock, that is for itself.
void check_not_holding_event_lock(const libusb_context* ctx) {
  if (ctx->events_locked)
    misuse(
        "synchronous transfer or event handling from a completion callback (it would wait "
        "for the event lock its own thread holds)");
}

// One round of event handling under the event lock.
int handle_once_locked(libusb_context* ctx, const timeval* tv) {
  ctx->events_locked = true;
  const int r = handle_once(ctx, tv);
  ctx->events_locked = false;
  return r;
}

// libusb_handle_events_timeout_completed: the other thread's action when its time has come
// (it acts between two rounds, when nobody holds the event lock), then, unless the completion
// flag is set, one round on ctx.
int handle_events(libusb_context* ctx, const timeval* tv, const int* completed) {
  Session& s = session();
  if (ctx == nullptr || s.contexts.count(ctx) == 0) misuse("events of an unknown context");
  check_not_holding_event_lock(ctx);
  if (++s.events > kMaxEventsPerSession) misuse("event handling never ends (hang)");
  s.event_calls.push_back({EventCall::kHandleEvents,
                           tv == nullptr ? -1 : tv->tv_sec * 1000000L + tv->tv_usec, completed});
  ++s.events_since_arm;
  if (s.host_action && s.events_since_arm >= s.host_after) {
    std::function<void()> action = std::move(s.host_action);
    s.host_action = nullptr;
    action();
  }
  // libusb looks at the flag once, before it waits.
  if (completed != nullptr && *completed != 0) return 0;
  if (ctx->interrupted) {
    ctx->interrupted = false;
    return LIBUSB_ERROR_INTERRUPTED;
  }
  return handle_once_locked(ctx, tv);
}

}  // namespace usb_standin

extern "C" {

int LIBUSB_CALL libusb_init(libusb_context** ctx) {
  const uint8_t d = in().byte();
  if (usb_standin::fails(d)) {
    return usb_standin::pick(
        d, {LIBUSB_ERROR_NO_MEM, LIBUSB_ERROR_OTHER, LIBUSB_ERROR_IO, LIBUSB_ERROR_ACCESS});
  }
  auto* c = new libusb_context;
  session().contexts.insert(c);
  *ctx = c;
  return 0;
}

void LIBUSB_CALL libusb_exit(libusb_context* ctx) {
  if (ctx == nullptr || session().contexts.erase(ctx) == 0)
    misuse("libusb_exit of an unknown context");
  if (ctx->open_handles != 0) misuse("libusb_exit with device handles still open");
  delete ctx;
}

const char* LIBUSB_CALL libusb_error_name(int code) {
  switch (code) {
    case LIBUSB_SUCCESS: return "LIBUSB_SUCCESS";
    case LIBUSB_ERROR_IO: return "LIBUSB_ERROR_IO";
    case LIBUSB_ERROR_INVALID_PARAM: return "LIBUSB_ERROR_INVALID_PARAM";
    case LIBUSB_ERROR_ACCESS: return "LIBUSB_ERROR_ACCESS";
    case LIBUSB_ERROR_NO_DEVICE: return "LIBUSB_ERROR_NO_DEVICE";
    case LIBUSB_ERROR_NOT_FOUND: return "LIBUSB_ERROR_NOT_FOUND";
    case LIBUSB_ERROR_BUSY: return "LIBUSB_ERROR_BUSY";
    case LIBUSB_ERROR_TIMEOUT: return "LIBUSB_ERROR_TIMEOUT";
    case LIBUSB_ERROR_OVERFLOW: return "LIBUSB_ERROR_OVERFLOW";
    case LIBUSB_ERROR_PIPE: return "LIBUSB_ERROR_PIPE";
    case LIBUSB_ERROR_INTERRUPTED: return "LIBUSB_ERROR_INTERRUPTED";
    case LIBUSB_ERROR_NO_MEM: return "LIBUSB_ERROR_NO_MEM";
    case LIBUSB_ERROR_NOT_SUPPORTED: return "LIBUSB_ERROR_NOT_SUPPORTED";
    case LIBUSB_ERROR_OTHER: return "LIBUSB_ERROR_OTHER";
    default: return "**UNKNOWN**";
  }
}

ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context* ctx, libusb_device*** list) {
  usb_standin::Session& s = session();
  if (ctx == nullptr || s.contexts.count(ctx) == 0) misuse("device list of an unknown context");
  if (usb_standin::fails(in().byte())) return LIBUSB_ERROR_NO_MEM;
  std::vector<libusb_device*> present;
  for (const auto& device : s.bus) {
    if (!device->gone) present.push_back(device.get());
  }
  auto** l = static_cast<libusb_device**>(std::calloc(present.size() + 1, sizeof(libusb_device*)));
  if (l == nullptr) return LIBUSB_ERROR_NO_MEM;
  for (size_t i = 0; i < present.size(); ++i) {
    l[i] = present[i];
    present[i]->listed_by = ctx;
    ++present[i]->refs;
    ++s.device_refs;
  }
  s.lists.insert(l);
  *list = l;
  return static_cast<ssize_t>(present.size());
}

void LIBUSB_CALL libusb_free_device_list(libusb_device** list, int unref_devices) {
  usb_standin::Session& s = session();
  if (list == nullptr) return;
  if (s.lists.erase(list) == 0) misuse("free of an unknown device list");
  if (unref_devices != 0) {
    for (libusb_device** d = list; *d != nullptr; ++d) {
      --(*d)->refs;
      --s.device_refs;
    }
  }
  std::free(list);
}

int LIBUSB_CALL libusb_get_device_descriptor(libusb_device* dev,
                                             struct libusb_device_descriptor* desc) {
  ++session().calls;
  *desc = dev->desc;
  return 0;
}

int LIBUSB_CALL libusb_open(libusb_device* dev, libusb_device_handle** dev_handle) {
  usb_standin::Session& s = session();
  if (dev->refs <= 0) misuse("open of a device nobody holds");
  if (dev->gone) return LIBUSB_ERROR_NO_DEVICE;
  const uint8_t d = in().byte();
  if (usb_standin::fails(d)) {
    return usb_standin::pick(d, {LIBUSB_ERROR_ACCESS, LIBUSB_ERROR_NO_DEVICE, LIBUSB_ERROR_BUSY,
                                 LIBUSB_ERROR_NO_MEM, LIBUSB_ERROR_IO});
  }
  // A handle belongs to the context its device was listed from.
  libusb_context* ctx = dev->listed_by;
  if (ctx == nullptr || s.contexts.count(ctx) == 0) misuse("open of a device of no live context");
  auto* h = new libusb_device_handle;
  h->device = dev;
  h->ctx = ctx;
  ++dev->refs;
  ++s.device_refs;
  ++ctx->open_handles;
  s.handles.insert(h);
  *dev_handle = h;
  return 0;
}

void LIBUSB_CALL libusb_close(libusb_device_handle* dev_handle) {
  usb_standin::Session& s = session();
  if (dev_handle == nullptr) return;
  usb_standin::known_handle(dev_handle);
  for (libusb_transfer* t : s.in_flight) {
    if (t->dev_handle == dev_handle) misuse("device handle closed with a transfer in flight");
  }
  s.handles.erase(dev_handle);
  --dev_handle->device->refs;
  --s.device_refs;
  --dev_handle->ctx->open_handles;
  delete dev_handle;
}

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle* dev_handle, int interface_number) {
  libusb_device_handle* h = usb_standin::known_handle(dev_handle);
  if (interface_number != 0) return LIBUSB_ERROR_NOT_FOUND;
  if (h->device->gone) return LIBUSB_ERROR_NO_DEVICE;
  const uint8_t d = in().byte();
  if (usb_standin::fails(d)) {
    return usb_standin::pick(d, {LIBUSB_ERROR_BUSY, LIBUSB_ERROR_NO_DEVICE, LIBUSB_ERROR_NOT_FOUND,
                                 LIBUSB_ERROR_INVALID_PARAM});
  }
  h->claimed = true;
  return 0;
}

int LIBUSB_CALL libusb_control_transfer(libusb_device_handle* dev_handle, uint8_t request_type,
                                        uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                                        unsigned char* data, uint16_t wLength,
                                        unsigned int timeout) {
  libusb_device_handle* h = usb_standin::known_handle(dev_handle);
  if (wLength > 0 && data == nullptr) misuse("control transfer without a buffer");
  usb_standin::check_not_holding_event_lock(h->ctx);
  if (h->device->gone) return LIBUSB_ERROR_NO_DEVICE;
  // A synchronous request waits in libusb's event handling: stream completions that arrive
  // meanwhile may be handled on this thread, the sample callback included.
  if (!usb_standin::in_flight_of(h->ctx).empty() && (in().byte() & 1) != 0) {
    usb_standin::handle_once_locked(h->ctx, nullptr);
    if (h->device->gone) return LIBUSB_ERROR_NO_DEVICE;
  }
  usb_standin::Decisions& d = in();
  const bool device_to_host = (request_type & LIBUSB_ENDPOINT_IN) != 0;
  if (session().model != nullptr && device_to_host) {
    usb_standin::plan_control_reply(session().model->control_in(bRequest, wValue, wIndex, wLength),
                                    wLength);
  }
  switch (d.byte() & 7) {
    case 2:
      // A reply longer than asked: babble, or the host controller stops at the length asked.
      if (device_to_host && (d.byte() & 1) != 0) return LIBUSB_ERROR_OVERFLOW;
      [[fallthrough]];
    case 0:
      if (device_to_host) usb_standin::fill(data, wLength);
      return wLength;
    case 1: {
      if (!device_to_host || wLength == 0) return wLength;
      const int moved = d.u16() % wLength;
      usb_standin::fill(data, static_cast<size_t>(moved));
      return moved;
    }
    case 3: return LIBUSB_ERROR_PIPE;
    case 4: session().clock_ms += timeout; return LIBUSB_ERROR_TIMEOUT;
    case 5: return LIBUSB_ERROR_IO;
    case 6: usb_standin::lose_device(h->device); return LIBUSB_ERROR_NO_DEVICE;
    default:
      return usb_standin::pick(d.byte(),
                               {LIBUSB_ERROR_BUSY, LIBUSB_ERROR_INTERRUPTED, LIBUSB_ERROR_NO_MEM,
                                LIBUSB_ERROR_OTHER, LIBUSB_ERROR_INVALID_PARAM});
  }
}

// As libusb 1.0.26 does it: the first language of string 0, then the string in that language,
// each UTF-16 unit below 0x80 taken as it is (control characters and NUL included) and every
// other unit as '?', at most length - 1 characters and a NUL.
int LIBUSB_CALL libusb_get_string_descriptor_ascii(libusb_device_handle* dev_handle,
                                                   uint8_t desc_index, unsigned char* data,
                                                   int length) {
  if (desc_index == 0) return LIBUSB_ERROR_INVALID_PARAM;
  unsigned char buf[255] = {};
  int r = libusb_control_transfer(dev_handle, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                  LIBUSB_DT_STRING << 8, 0, buf, 4, 1000);
  if (r < 0) return r;
  if (r != 4 || buf[0] < 4 || buf[1] != LIBUSB_DT_STRING) return LIBUSB_ERROR_IO;
  const auto langid = static_cast<uint16_t>(buf[2] | (buf[3] << 8));
  r = libusb_control_transfer(dev_handle, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                              static_cast<uint16_t>((LIBUSB_DT_STRING << 8) | desc_index), langid,
                              buf, sizeof buf, 1000);
  if (r < 0) return r;
  if (r < 2 || buf[0] > r || buf[1] != LIBUSB_DT_STRING) return LIBUSB_ERROR_IO;
  int di = 0;
  for (int si = 2; si < buf[0]; si += 2) {
    if (di >= length - 1) break;
    const auto unit = static_cast<uint16_t>(buf[si] | (si + 1 < 255 ? buf[si + 1] << 8 : 0));
    data[di++] = unit < 0x80 ? static_cast<unsigned char>(unit) : '?';
  }
  data[di] = 0;
  return di;
}

int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle* dev_handle, unsigned char endpoint,
                                     unsigned char* data, int length, int* actual_length,
                                     unsigned int timeout) {
  libusb_device_handle* h = usb_standin::known_handle(dev_handle);
  usb_standin::check_not_holding_event_lock(h->ctx);
  if (endpoint != 0x81) misuse("bulk transfer on an endpoint the receiver does not have");
  if (length < 0 || (length > 0 && data == nullptr)) misuse("bulk transfer without a buffer");
  int moved = 0;
  int result = 0;
  if (h->device->gone) {
    result = LIBUSB_ERROR_NO_DEVICE;
  } else {
    usb_standin::Decisions& d = in();
    if (session().model != nullptr) usb_standin::plan_bulk();
    switch (d.byte() & 7) {
      case 1:
        moved = length == 0 ? 0 : static_cast<int>(d.u32() % static_cast<uint32_t>(length));
        usb_standin::fill(data, static_cast<size_t>(moved));
        break;
      case 2:
        moved = length;
        usb_standin::fill(data, static_cast<size_t>(length));
        result = LIBUSB_ERROR_OVERFLOW;
        break;
      case 3: result = LIBUSB_ERROR_PIPE; break;
      case 4:
        // No answer: with a time-out the call ends there; without one it would wait for
        // ever, so the device is taken to answer in full eventually.
        if (timeout != 0) {
          session().clock_ms += timeout;
          result = LIBUSB_ERROR_TIMEOUT;
          break;
        }
        [[fallthrough]];
      case 0:
        moved = length;
        usb_standin::fill(data, static_cast<size_t>(length));
        break;
      case 5: result = LIBUSB_ERROR_IO; break;
      case 6:
        usb_standin::lose_device(h->device);
        result = LIBUSB_ERROR_NO_DEVICE;
        break;
      default:
        result = usb_standin::pick(d.byte(), {LIBUSB_ERROR_BUSY, LIBUSB_ERROR_NO_MEM,
                                              LIBUSB_ERROR_OTHER, LIBUSB_ERROR_INTERRUPTED});
    }
  }
  if (actual_length != nullptr) *actual_length = moved;
  return result;
}

struct libusb_transfer* LIBUSB_CALL libusb_alloc_transfer(int iso_packets) {
  if (iso_packets < 0) return nullptr;
  ++session().calls;
  const size_t bytes = sizeof(libusb_transfer) +
                       static_cast<size_t>(iso_packets) * sizeof(libusb_iso_packet_descriptor);
  auto* t = static_cast<libusb_transfer*>(std::calloc(1, bytes));
  if (t == nullptr) return nullptr;
  t->num_iso_packets = iso_packets;
  session().transfers.emplace(t, usb_standin::TransferState{});
  return t;
}

void LIBUSB_CALL libusb_free_transfer(struct libusb_transfer* transfer) {
  if (transfer == nullptr) return;
  if (usb_standin::known_transfer(transfer).in_flight) misuse("transfer freed while in flight");
  session().transfers.erase(transfer);
  std::free(transfer);
}

int LIBUSB_CALL libusb_submit_transfer(struct libusb_transfer* transfer) {
  usb_standin::TransferState& st = usb_standin::known_transfer(transfer);
  libusb_device_handle* h = usb_standin::known_handle(transfer->dev_handle);
  if (st.in_flight) return LIBUSB_ERROR_BUSY;
  if (transfer->type != LIBUSB_TRANSFER_TYPE_BULK || transfer->endpoint != 0x81) {
    misuse("submit of a transfer the receiver has no endpoint for");
  }
  if (transfer->length < 0 || (transfer->length > 0 && transfer->buffer == nullptr)) {
    misuse("submit of a transfer without a buffer");
  }
  if (h->device->gone) return LIBUSB_ERROR_NO_DEVICE;
  const uint8_t d = in().byte();
  if (usb_standin::fails(d)) {
    return usb_standin::pick(
        d, {LIBUSB_ERROR_IO, LIBUSB_ERROR_NO_MEM, LIBUSB_ERROR_NO_DEVICE, LIBUSB_ERROR_BUSY});
  }
  st.in_flight = true;
  st.cancel_requested = false;
  session().in_flight.push_back(transfer);
  return 0;
}

int LIBUSB_CALL libusb_cancel_transfer(struct libusb_transfer* transfer) {
  usb_standin::TransferState& st = usb_standin::known_transfer(transfer);
  ++session().calls;
  if (!st.in_flight || st.cancel_requested) return LIBUSB_ERROR_NOT_FOUND;
  st.cancel_requested = true;
  // A loaded machine may take a few event handling calls to hand it back.
  st.cancel_delay = in().byte() % 4;
  if (transfer->dev_handle->device->gone) return LIBUSB_ERROR_NO_DEVICE;
  return 0;
}

void LIBUSB_CALL libusb_interrupt_event_handler(libusb_context* ctx) {
  if (ctx == nullptr || session().contexts.count(ctx) == 0)
    misuse("interrupt of an unknown context");
  session().event_calls.push_back({usb_standin::EventCall::kInterrupt, 0, nullptr});
  ctx->interrupted = true;
}

int LIBUSB_CALL libusb_handle_events_timeout_completed(libusb_context* ctx, struct timeval* tv,
                                                       int* completed) {
  return usb_standin::handle_events(ctx, tv, completed);
}

}  // extern "C"
