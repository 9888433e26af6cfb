#include "library_messages.h"

#include <mutex>

#include "receiver.h"

#ifdef NORVA_RECEIVERS_EMBEDDED
#include "norva_embedded.h"
#else
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <thread>
#endif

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

#ifdef NORVA_RECEIVERS_EMBEDDED
// The capture running on this thread, if any.
struct Capture {
  std::string text;
  const std::function<void(std::string_view)>* on_text;
};
thread_local Capture* current_capture = nullptr;
#endif

}  // namespace

void set_message_sink(MessageSink sink) {
  SinkSlot& slot = sink_slot();
  std::lock_guard lock(slot.mutex);
  slot.sink = std::move(sink);
}

#ifdef NORVA_RECEIVERS_EMBEDDED

std::string capture_messages(const std::function<void()>& call,
                             const std::function<void(std::string_view)>& on_text) {
  Capture capture{{}, on_text ? &on_text : nullptr};
  Capture* const outer = current_capture;
  current_capture = &capture;
  call();
  current_capture = outer;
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

#else

std::string capture_messages(const std::function<void()>& call,
                             const std::function<void(std::string_view)>& on_text) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    call();
    return {};
  }
  std::fflush(stdout);
  const int previous = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  dup2(fds[1], STDOUT_FILENO);
  close(fds[1]);
  std::string text;
  std::thread reader([&] {
    char buf[4096];
    for (;;) {
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      const std::string_view chunk(buf, static_cast<size_t>(n));
      text.append(chunk);
      if (on_text) on_text(chunk);
    }
  });
  call();
  std::fflush(stdout);
  // Put the previous standard output back: the pipe's last writer closes, the reader ends.
  if (previous >= 0) {
    dup2(previous, STDOUT_FILENO);
    close(previous);
  }
  reader.join();
  close(fds[0]);
  return text;
}

}  // namespace norva::receivers

#endif
