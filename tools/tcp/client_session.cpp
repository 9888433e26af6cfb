#include "tools/tcp/client_session.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "rtltcp/greeting.h"
#include "tools/tcp/gain_map.h"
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
  std::atomic<bool> stop_stream{false};
  std::atomic<bool> commands_waiting{false};
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Command> pending;  // commands for the streaming thread to apply
  bool stream_done = false;     // the streaming thread has ended
  bool receiver_lost = false;
  int stream_result = 0;
};

// No receiver buffer and no block for the client for this long: the receiver has stopped
// delivering. Only a fallback (a receiver that goes away ends its stream by itself), so it is
// long enough for a stream restarted for a setting on a slow, loaded machine.
constexpr auto kStallLimit = std::chrono::seconds(10);

}  // namespace

SessionResult run_session(int fd, Receiver& receiver, const StreamSettings& settings,
                          BlockQueue& queue, std::FILE* log) {
  queue.reset();
  SamplePipeline pipeline(queue);
  CommandHandler handler(receiver, pipeline, log);
  SessionState state;

  auto greeting =
      rtltcp::make_greeting(kTunerTypeR820T, static_cast<std::uint32_t>(tuner_gains().size()));
  const bool greeted = send_all(fd, greeting);
  state.stop_stream = !greeted;
  handler.start(settings);

  // Streaming thread: the only thread that calls the library while the client is served.
  // Commands are applied between streams: the sample callback ends the stream when commands
  // wait, they are applied, and the stream starts again. So no setting ever races the
  // library's own transfers (which the library allows, but which can stall the USB
  // emulation), at the price of a short gap in the samples at each setting.
  std::atomic<std::uint64_t> buffers{0};
  Receiver::SampleSink sink = [&](const float* iq, std::uint32_t count) {
    ++buffers;
    if (state.stop_stream || state.commands_waiting) {
      receiver.cancel();
      return;
    }
    pipeline.on_samples(iq, count);
  };
  std::thread streamer([&] {
    for (;;) {
      std::deque<Command> commands;
      {
        std::lock_guard lock(state.mutex);
        commands.swap(state.pending);
        state.commands_waiting = false;
      }
      for (const Command& c : commands) handler.apply(c);
      if (state.stop_stream) break;
      const std::uint64_t before = buffers;
      int r = receiver.stream(sink);
      if (state.stop_stream) break;
      // Ended for waiting commands after a buffer came: go on (the result may be a cancel
      // that found a transfer already done). Ended by itself, or without a single buffer (a
      // receiver that is gone cannot start): the receiver is lost.
      if (!state.commands_waiting || buffers == before) {
        std::lock_guard lock(state.mutex);
        state.receiver_lost = true;
        state.stream_result = r;
        break;
      }
    }
    std::lock_guard lock(state.mutex);
    state.stream_done = true;
    state.changed.notify_all();
    queue.close();
  });

  // Reader thread: commands until the client closes or cuts a packet.
  std::thread reader([&] {
    rtltcp::CommandParser parser;
    std::uint8_t buf[512];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::lock_guard lock(state.mutex);
      parser.feed(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)),
                  [&](const Command& c) { state.pending.push_back(c); });
      if (!state.pending.empty()) state.commands_waiting = true;
    }
    if (parser.inside_packet())
      std::fprintf(log, "norva-tcp: the client's command stream ended inside a packet\n");
    state.client_gone = true;
    queue.close();
  });

  // This thread: blocks to the client until it goes or the stream ends. Progress is any
  // receiver buffer or block sent; the stall limit counts from the last of either.
  auto last_progress = std::chrono::steady_clock::now();
  std::uint64_t buffers_seen = buffers;
  while (greeted && !state.client_gone) {
    auto block = queue.pop(std::chrono::milliseconds(200));
    const auto now = std::chrono::steady_clock::now();
    if (!block) {
      if (const std::uint64_t b = buffers; b != buffers_seen) {
        buffers_seen = b;
        last_progress = now;
      } else if (now - last_progress > kStallLimit) {
        // Nothing comes: end the stream; without buffers it counts as the receiver lost.
        receiver.cancel();
        last_progress = now;
      }
      std::lock_guard lock(state.mutex);
      if (state.stream_done) break;
      continue;
    }
    last_progress = now;
    bool sent = send_all(fd, block->data);
    queue.release(block->index);
    if (!sent) break;
  }

  // Ending: the reader wakes on the shut-down socket, the stream on cancel (repeated until it
  // has ended, for a stream that was still starting).
  state.stop_stream = true;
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

  SessionResult result{
      state.receiver_lost ? SessionEnd::ReceiverLost : SessionEnd::ClientGone, {}, queue.dropped()};
  if (state.receiver_lost)
    result.detail =
        state.stream_result == 0 ? "its stream ended" : receiver.error_name(state.stream_result);
  return result;
}

}  // namespace norva_tcp
