#include "tools/tcp/client_session.h"

#include <libusb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "rtltcp/greeting.h"
#include "tools/tcp/gain_map.h"
#include "tools/tcp/pending_settings.h"
#include "tools/tcp/sample_pipeline.h"
#include "tools/tcp/stream_error.h"

namespace norva::tcp {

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

// Shared between the session's threads.
struct SessionState {
  std::atomic<bool> stopping{false};     // the session winds down: every loop ends
  std::atomic<bool> client_gone{false};  // closed, cut a packet, or a send failed
  std::atomic<bool> stalled{false};
  std::atomic<bool> pipeline_failed{false};
  std::mutex mutex;
  std::condition_variable changed;
  PendingSettings pending;   // the latest value of each setting not yet applied
  bool stream_done = false;  // the streaming thread has ended
  int stream_result = 0;
};

}  // namespace

SessionResult run_session(int fd, Receiver& receiver, const StreamSettings& settings,
                          BlockQueue& queue, std::FILE* log, std::atomic<bool>& client_left) {
  queue.reset();
  SamplePipeline pipeline(queue);
  CommandHandler handler(receiver, pipeline, log);
  SessionState state;

  // The starting settings and the first filter, before anything is sent: a client that
  // cannot be served is refused rather than greeted and left without samples.
  std::string refusal;
  if (!handler.start(settings, refusal)) {
    // A receiver unplugged while no client was served is found by the first settings.
    if (receiver.lost()) {
      return {SessionEnd::ReceiverLost, stream_error_text(LIBUSB_ERROR_NO_DEVICE), {}};
    }
    return {SessionEnd::Refused, refusal, {}};
  }
  auto greeting =
      rtltcp::make_greeting(kTunerTypeR820T, static_cast<std::uint32_t>(tuner_gains().size()));
  if (!send_all(fd, greeting)) {
    client_left = true;
    return {SessionEnd::ClientGone, {}, {}};
  }

  // Streaming thread: one stream for the whole session; settings reach the receiver from
  // the applying thread while it runs. The sample callback only resamples and queues, and
  // throws nothing into the library; drops it counts are reported by the applying thread.
  norva::receivers::FunctionSink sink([&](const float* iq, std::uint32_t count) {
    if (!pipeline.on_samples(iq, count)) {
      state.pipeline_failed = true;
      receiver.cancel();
    }
    if (pipeline.drop_report_due()) {
      { std::lock_guard lock(state.mutex); }
      state.changed.notify_all();
    }
  });
  // Begun here, so that a cancel before the streaming thread has entered the stream ends it.
  receiver.begin_stream();
  std::thread streamer([&] {
    const int r = receiver.stream(sink, {kStreamTransfers, kStreamTransferSamples});
    std::lock_guard lock(state.mutex);
    state.stream_result = r;
    state.stream_done = true;
    state.changed.notify_all();
    queue.close();
  });

  // Applying thread: takes all waiting settings at once, so each is applied at its latest
  // value however fast the client sends.
  std::thread applier([&] {
    std::unique_lock lock(state.mutex);
    for (;;) {
      state.changed.wait(lock, [&] {
        return state.stopping || !state.pending.empty() || pipeline.drop_report_due();
      });
      if (state.stopping) break;
      if (pipeline.take_drop_report()) {
        const DropCount d = queue.dropped();
        std::fprintf(log,
                     "norva-tcp: the client reads too slowly: %llu buffers (%llu bytes) dropped "
                     "so far\n",
                     static_cast<unsigned long long>(d.blocks),
                     static_cast<unsigned long long>(d.bytes));
      }
      if (state.pending.empty()) continue;
      PendingSettings batch = state.pending;
      state.pending = {};
      lock.unlock();
      handler.apply(batch);
      lock.lock();
    }
  });

  // Reader thread: commands until the client closes its sending side or cuts a packet. A
  // client that only half-closes (no more commands) is still served.
  std::thread reader([&] {
    rtltcp::CommandParser parser;
    std::uint8_t buf[65536];
    while (!state.stopping) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n < 0 || parser.inside_packet()) {
          state.client_gone = true;
          client_left = true;
          queue.close();
        }
        break;
      }
      std::lock_guard lock(state.mutex);
      parser.feed(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)),
                  [&](const rtltcp::Command& c) { state.pending.add(c); });
      if (!state.pending.empty()) state.changed.notify_all();
    }
    // A client found gone by a failed send (its reset can reach that thread first) may have
    // sent more before it went: what it sent is still queued, and says whether it left in
    // the middle of a packet. The session is ending, so none of it is applied.
    if (state.client_gone) {
      for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        parser.feed(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)),
                    [](const rtltcp::Command&) {});
      }
      if (parser.inside_packet())
        std::fprintf(log, "norva-tcp: the client's command stream ended inside a packet\n");
    }
  });

  // This thread: blocks to the client until it goes or the stream ends. Progress is an
  // output block made: without one for kStallLimit the receiver counts as lost.
  auto last_progress = std::chrono::steady_clock::now();
  std::uint64_t blocks_seen = pipeline.blocks_made();
  while (!state.client_gone) {
    auto block = queue.pop(std::chrono::milliseconds(200));
    if (block) {
      const bool sent = send_all(fd, block->data);
      queue.release(block->index);
      if (!sent) {
        state.client_gone = true;
        client_left = true;
        break;
      }
    }
    {
      std::lock_guard lock(state.mutex);
      if (state.stream_done) break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (const std::uint64_t b = pipeline.blocks_made(); b != blocks_seen) {
      blocks_seen = b;
      last_progress = now;
    } else if (now - last_progress > kStallLimit && !state.stalled) {
      state.stalled = true;
      receiver.cancel();
    }
  }

  // Ending: the reader wakes on the shut-down socket, the applier on `stopping`, the stream
  // on cancel (latched by the layer if the stream is still starting).
  {
    std::lock_guard lock(state.mutex);
    state.stopping = true;
    state.changed.notify_all();
  }
  ::shutdown(fd, SHUT_RDWR);
  receiver.cancel();
  streamer.join();
  applier.join();
  reader.join();

  if (state.pipeline_failed)
    std::fprintf(log, "norva-tcp: the samples could not be handled (out of memory)\n");
  // The stream ended while the client was still there, or stopped delivering: the receiver.
  const bool lost = !state.client_gone && !state.pipeline_failed;
  SessionResult result{
      lost ? SessionEnd::ReceiverLost : SessionEnd::ClientGone, {}, queue.dropped()};
  if (lost)
    result.detail = state.stalled ? "no samples for " + std::to_string(kStallLimit.count()) + " s"
                                  : stream_error_text(state.stream_result);
  return result;
}

}  // namespace norva::tcp
