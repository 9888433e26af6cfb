#include "tools/tcp/client_session.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tools/tcp/gain_map.h"
#include "tools/tcp/rtl_tcp_protocol.h"
#include "tools/tcp/sample_pipeline.h"

namespace norva_tcp {

namespace {

bool send_all(int fd, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

// Shared between the session's three threads.
struct SessionState {
  std::atomic<bool> client_gone{false};
  std::mutex mutex;
  std::condition_variable changed;
  bool stream_done = false;
  int stream_result = 0;
};

}  // namespace

SessionResult run_session(int fd, Receiver& receiver, const StreamSettings& settings,
                          BlockQueue& queue, std::FILE* log) {
  queue.reset();
  SamplePipeline pipeline(queue);
  CommandHandler handler(receiver, pipeline, log);
  SessionState state;
  std::mutex handler_mutex;  // commands come from the reader thread only, start() from here

  auto greeting = make_greeting(kTunerTypeR820T, static_cast<std::uint32_t>(tuner_gains().size()));
  bool greeted = send_all(fd, greeting);
  {
    std::lock_guard lock(handler_mutex);
    handler.start(settings);
  }

  // Streaming thread: the library's read loop; asks for its end itself once the client left,
  // since a cancel that comes before the stream runs is not seen by the library.
  std::atomic<bool> stop_stream{!greeted};
  Receiver::SampleSink sink = [&](const float* iq, std::uint32_t count) {
    if (stop_stream) {
      receiver.cancel();
      return;
    }
    pipeline.on_samples(iq, count);
  };
  std::thread streamer([&] {
    int r = receiver.stream(sink);
    std::lock_guard lock(state.mutex);
    state.stream_done = true;
    state.stream_result = r;
    state.changed.notify_all();
    queue.close();
  });

  // Reader thread: commands until the client closes or cuts a packet.
  std::thread reader([&] {
    CommandParser parser;
    std::uint8_t buf[512];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::lock_guard lock(handler_mutex);
      parser.feed(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)),
                  [&](const Command& c) { handler.apply(c); });
    }
    if (parser.inside_packet())
      std::fprintf(log, "norva-tcp: the client's command stream ended inside a packet\n");
    state.client_gone = true;
    queue.close();
  });

  // This thread: blocks to the client until it goes or the stream ends.
  while (greeted && !state.client_gone) {
    auto block = queue.pop(std::chrono::milliseconds(200));
    if (!block) {
      std::lock_guard lock(state.mutex);
      if (state.stream_done) break;
      continue;
    }
    bool sent = send_all(fd, block->data);
    queue.release(block->index);
    if (!sent) break;
  }

  bool receiver_lost;
  {
    std::lock_guard lock(state.mutex);
    receiver_lost = state.stream_done;
  }
  // Ending: the reader wakes on the shut-down socket, the stream on cancel (repeated until it
  // has ended, for a stream that was still starting).
  stop_stream = true;
  ::shutdown(fd, SHUT_RDWR);
  {
    std::unique_lock lock(state.mutex);
    while (!state.stream_done) {
      lock.unlock();
      receiver.cancel();
      lock.lock();
      state.changed.wait_for(lock, std::chrono::milliseconds(100),
                             [&] { return state.stream_done; });
    }
  }
  streamer.join();
  reader.join();

  SessionResult result{receiver_lost ? SessionEnd::ReceiverLost : SessionEnd::ClientGone, {},
                       queue.dropped()};
  if (receiver_lost)
    result.detail = state.stream_result == 0 ? "the stream ended"
                                             : receiver.error_name(state.stream_result);
  return result;
}

}  // namespace norva_tcp
