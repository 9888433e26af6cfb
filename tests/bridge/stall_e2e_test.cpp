// A server that stops reading commands must not hold netrelay: the host's command stream is
// large (megabytes of lines), so this runs on its own with a longer time limit.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include "e2e_support.h"
#include "socket_queues.h"

namespace netrelay_test {
namespace {

// A server that greets and then reads no commands: once its buffers are full, a packet waits
// at most the send limit, later ones are abandoned at once, and the end of the input still
// ends the process. Every packet that reaches the server is whole, so they stay aligned.
TEST(NetrelayCommands, ServerThatReadsNoCommandsDoesNotHoldTheProcess) {
  ServerOptions opt;
  opt.read_commands = false;
  opt.receive_buffer = 4096;
  Server server(opt);
  NetrelayProcess relay;
  open_and_get_info(relay, server);
  // About 3 MB of packets fill both socket buffers on loopback; well over that is sent.
  constexpr std::uint32_t kLines = 1000000;
  std::thread host([&] {
    std::string batch;
    for (std::uint32_t i = 1; i <= kLines; ++i) {
      batch += "{\"t\":\"tune\",\"hz\":" + std::to_string(i) + "}\n";
      if (batch.size() > 60000 || i == kLines) {
        relay.send(batch);
        batch.clear();
      }
    }
  });
  host.join();
  relay.close_stdin();
  // Within seconds after the one stalled packet; the bound only stops a hang in time.
  EXPECT_EQ(relay.wait_exit(120s), 0);

  server.resume_reading();
  ASSERT_TRUE(server.wait_for_disconnects(1, 10s));
  const auto got = server.commands();
  ASSERT_FALSE(got.empty());
  EXPECT_LT(got.size(), kLines);  // the stalled ones were abandoned
  std::uint32_t last = 0;
  for (const Command& c : got) {
    ASSERT_EQ(c.code, 0x01);
    ASSERT_GT(c.param, last);
    ASSERT_LE(c.param, kLines);
    last = c.param;
  }
}

// Polls the connection's kernel queues until `done` holds for them (bounded).
template <typename Predicate>
std::optional<ConnectionQueues> wait_for_queues(std::uint16_t server_port, Predicate done) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto q = connection_queues(server_port);
    if (q && done(*q)) return q;
    std::this_thread::sleep_for(2ms);
  }
  return std::nullopt;
}

// A packet that found no room for the whole send limit is dropped, not sent late: once the
// server reads again, the host's next command is the first thing it gets after what the
// kernel had taken before the stall.
TEST(NetrelayCommands, PacketThatWaitedInVainIsNotSentLater) {
  ServerOptions opt;
  opt.read_commands = false;
  opt.receive_buffer = 4096;
  // A slow stream: once "start" makes frames appear, the command thread has carried out
  // every line before it.
  opt.stream_endless = true;
  opt.paced = true;
  opt.sample_rate = 25000;
  opt.chunk_size = 1000;
  Server server(opt);
  NetrelayProcess relay;
  open_and_get_info(relay, server);

  constexpr std::uint32_t kLines = 1000000;  // well over what both socket buffers hold
  std::string batch;
  for (std::uint32_t i = 1; i <= kLines; ++i) {
    batch += "{\"t\":\"tune\",\"hz\":" + std::to_string(i) + "}\n";
    if (batch.size() > 60000 || i == kLines) {
      relay.send(batch);
      batch.clear();
    }
  }
  relay.line(R"({"t":"start"})");
  // Past the one packet that waited 5 s; a million lines take minutes under ThreadSanitizer.
  const auto frame = relay.next_frame(300s);
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->kind, 'I');

  // netrelay sends nothing now, so what its kernel took stays constant while it moves from
  // one side to the other; two equal readings in a row are a consistent one.
  std::uint64_t taken = 0;
  std::optional<std::uint64_t> previous;
  ASSERT_TRUE(wait_for_queues(server.port(), [&](const ConnectionQueues& q) {
    const std::uint64_t now = q.client_unacknowledged + q.server_unread;
    const bool same = previous == now;
    previous = now;
    taken = now;
    return same;
  }));
  // A packet goes out only when the socket has room, so the kernel took whole packets.
  ASSERT_EQ(taken % 5, 0u) << taken;
  const std::size_t before_stall = taken / 5;
  ASSERT_GT(before_stall, 0u);
  ASSERT_LT(before_stall, kLines);

  server.resume_reading();
  ASSERT_TRUE(server.wait_for_commands(before_stall, 60s));
  // Every byte acknowledged: netrelay's socket shows room again.
  ASSERT_TRUE(wait_for_queues(server.port(), [](const ConnectionQueues& q) {
    return q.client_unacknowledged == 0 && q.server_unread == 0;
  }));
  constexpr std::uint32_t kNext = 4000000000u;
  relay.line("{\"t\":\"tune\",\"hz\":" + std::to_string(kNext) + "}");
  ASSERT_TRUE(server.wait_for_commands(before_stall + 1, 30s));

  const auto got = server.commands();
  for (std::size_t i = 0; i < before_stall; ++i) {
    ASSERT_EQ(got[i], (Command{0x01, static_cast<std::uint32_t>(i + 1)})) << i;
  }
  EXPECT_EQ(got[before_stall], (Command{0x01, kNext}))
      << "the packet that waited in vain (hz " << before_stall + 1 << ") went out late";
  relay.close_stdin();
  EXPECT_EQ(relay.wait_exit(), 0);
  EXPECT_EQ(server.commands().size(), before_stall + 1);
}

}  // namespace
}  // namespace netrelay_test
