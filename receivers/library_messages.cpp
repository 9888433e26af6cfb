#include "library_messages.h"

#include <mutex>

#include "receiver.h"

#include "norva_embedded.h"

namespace norva::receivers {

namespace {

// The front end's sink: one per process, since the libraries' messages have no other address.
struct SinkSlot {
  std::mutex mutex;
  MessageSink sink;
};
SinkSlot& sink_slot() {
  static SinkSlot slot;
  return slot;
}

// The capture running on this thread, if any.
struct Capture {
  std::string text;
  const std::function<void(std::string_view)>* on_text;
};
thread_local Capture* current_capture = nullptr;

}  // namespace

void set_message_sink(MessageSink sink) {
  SinkSlot& slot = sink_slot();
  std::lock_guard lock(slot.mutex);
  slot.sink = std::move(sink);
}

std::string capture_messages(const std::function<void()>& call,
                             const std::function<void(std::string_view)>& on_text) {
  Capture capture{{}, on_text ? &on_text : nullptr};
  struct Scope {
    Capture* const outer = current_capture;
    explicit Scope(Capture* c) { current_capture = c; }
    ~Scope() { current_capture = outer; }
  } scope(&capture);
  call();
  return std::move(capture.text);
}

}  // namespace norva::receivers

// Every message of the embedded libraries. Called from C code: nothing may escape.
extern "C" void norva_embedded_message(const char* library, int stream, const char* text,
                                       size_t length) noexcept {
  using namespace norva::receivers;
  try {
    const std::string_view message(text, length);
    if (current_capture != nullptr && stream == 1) {
      current_capture->text.append(message);
      if (current_capture->on_text != nullptr) (*current_capture->on_text)(message);
    }
    SinkSlot& slot = sink_slot();
    std::lock_guard lock(slot.mutex);
    if (slot.sink) slot.sink(library, stream, message);
  } catch (...) {
    // A message that cannot be passed on is dropped.
  }
}
