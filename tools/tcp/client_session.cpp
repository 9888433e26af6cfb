#include "tools/tcp/client_session.h"

#include <libusb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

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
  std::mutex mutex;
  std::condition_variable changed;
  PendingSettings pending;  // the latest value of each setting not yet applied
};

}  // namespace

SessionResult run_session(int fd, SharedReceiver& shared, const StreamSettings& settings,
                          BlockQueue& queue, std::FILE* log, std::atomic<bool>& client_left,
                          const std::string& name) {
  Receiver& receiver = shared.receiver();
  queue.reset();
  SessionState state;
  SamplePipeline pipeline(queue, name, log);
  // Drops are reported by the applying thread, woken by the DSP thread.
  pipeline.set_drop_report_wake([&state] {
    { std::lock_guard lock(state.mutex); }
    state.changed.notify_all();
  });
  const int id = shared.attach(pipeline);
  // Leaves the DSP thread's list however the session ends (the last one stops the stream).
  struct Detach {
    SharedReceiver& shared;
    int id;
    ~Detach() { shared.detach(id); }
  } detach{shared, id};
  CommandHandler handler(shared, id, pipeline, log, name);

  // The starting settings and the first channel, before anything is sent: a client that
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
  // The receiver's stream runs from the first client's greeting until the last one leaves;
  // this client's channel is served from the next block on.
  shared.stream();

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
    if (shared.lost() || shared.failed()) break;
    const auto now = std::chrono::steady_clock::now();
    if (const std::uint64_t b = pipeline.blocks_made(); b != blocks_seen) {
      blocks_seen = b;
      last_progress = now;
    } else if (now - last_progress > kStallLimit && !state.stalled) {
      state.stalled = true;
      shared.stalled("no samples for " + std::to_string(kStallLimit.count()) + " s");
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
  applier.join();
  reader.join();

  const bool failed = shared.failed();
  if (failed && !state.client_gone)
    std::fprintf(log, "norva-tcp: the samples could not be handled (out of memory)\n");
  // The stream ended while the client was still there, or stopped delivering: the receiver.
  const bool lost = !state.client_gone && !failed && shared.lost();
  SessionResult result{
      lost ? SessionEnd::ReceiverLost : SessionEnd::ClientGone, {}, queue.dropped()};
  if (lost) result.detail = shared.lost_detail();
  return result;
}

}  // namespace norva::tcp
