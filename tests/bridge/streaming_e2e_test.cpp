// The relayed sample stream: frame cutting, start and stop, the ways the process ends, and a
// second open while samples flow.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_support.h"

namespace netrelay_test {
namespace {

// True when `payload` is a run of the Counter signal with the given step.
bool is_counter_run(const std::string& payload, std::uint8_t step) {
  for (std::size_t i = 1; i < payload.size(); ++i) {
    const auto prev = static_cast<unsigned char>(payload[i - 1]);
    const auto cur = static_cast<unsigned char>(payload[i]);
    if (cur != (prev + step) % 251) return false;
  }
  return true;
}

// The host switches streaming on first, then opens: every block after the "info" is relayed.
void start_then_open(NetrelayProcess& relay, Server& server) {
  relay.line(R"({"t":"start"})");
  open_and_get_info(relay, server);
}

void expect_lost_and_status_2(NetrelayProcess& relay) {
  const auto f = relay.next_frame();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->kind, 'J');
  EXPECT_EQ(f->payload, kLostRecord);
  EXPECT_EQ(f->payload.size(), 49u);
  EXPECT_EQ(relay.wait_exit(), 2);
  EXPECT_TRUE(relay.expect_eof());
  EXPECT_EQ(relay.stderr_text(), "");
}

TEST(NetrelayStream, StartBeforeOpenRelaysBlocksAfterTheInfo) {
  Server server;
  NetrelayProcess relay;
  start_then_open(relay, server);
  const auto block = counter_bytes(0, 4096);
  server.send_bytes(block);
  const auto f = relay.next_frame();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->kind, 'I');
  EXPECT_EQ(f->payload, as_text(block));
  relay.close_stdin();
  EXPECT_EQ(relay.wait_exit(), 0);
  EXPECT_TRUE(relay.expect_eof());  // no record on the way out
}

TEST(NetrelayStream, OddBlockLosesItsLastByteOnly) {
  Server server;
  NetrelayProcess relay;
  start_then_open(relay, server);
  const auto odd = counter_bytes(0, 4097);
  server.send_bytes(odd);
  const auto f = relay.next_frame();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->payload, as_text(odd).substr(0, 4096));
  // The dropped byte is not carried over into the next block.
  const auto next = counter_bytes(10000, 6);
  server.send_bytes(next);
  const auto g = relay.next_frame();
  ASSERT_TRUE(g);
  EXPECT_EQ(g->payload, as_text(next));
  server.send_bytes({0x55});  // a single byte makes no frame
  server.close_connection();
  expect_lost_and_status_2(relay);
}

TEST(NetrelayStream, ServerClosingAfterTheGreetingEndsWithStatus2) {
  Server server;
  NetrelayProcess relay;
  EXPECT_EQ(open_and_get_info(relay, server), info_r820t("R820T", server.address()));
  server.close_connection();
  const auto f = relay.next_frame();
  ASSERT_TRUE(f);
  // Header bytes of the lost-connection record: length 49.
  EXPECT_EQ(f->payload, kLostRecord);
  EXPECT_EQ(relay.wait_exit(), 2);
}

TEST(NetrelayStream, LongOddChunkedStreamGivesWholeEvenBoundedFrames) {
  ServerOptions opt;
  opt.chunk_size = 12345;
  Server server(opt);
  NetrelayProcess relay;
  start_then_open(relay, server);
  constexpr std::uint64_t kTotal = 1000001;
  server.send_stream(kTotal);
  server.close_connection();
  std::uint64_t relayed = 0;
  std::size_t frames = 0;
  for (;;) {
    const auto f = relay.next_frame();
    ASSERT_TRUE(f);
    if (f->kind == 'J') {
      EXPECT_EQ(f->payload, kLostRecord);
      break;
    }
    ++frames;
    ASSERT_EQ(f->payload.size() % 2, 0u);
    ASSERT_GE(f->payload.size(), 2u);
    ASSERT_LE(f->payload.size(), 65536u);
    ASSERT_TRUE(is_counter_run(f->payload, 1));
    relayed += f->payload.size();
  }
  // Only the odd last byte of a receive is ever dropped.
  EXPECT_LE(relayed, kTotal);
  EXPECT_GE(relayed + frames + 1, kTotal);
  EXPECT_EQ(relay.wait_exit(), 2);
}

TEST(NetrelayStream, NonBlockingPipesFromTheHostStillBlock) {
  ServerOptions opt;
  opt.stream_bytes = 600000;
  opt.close_after_stream = true;
  Server server(opt);
  NetrelayProcess relay(NetrelayProcess::Start::NonBlockingPipes);
  start_then_open(relay, server);
  std::uint64_t relayed = 0;
  for (;;) {
    const auto f = relay.next_frame();
    ASSERT_TRUE(f);
    if (f->kind == 'J') {
      EXPECT_EQ(f->payload, kLostRecord);
      break;
    }
    ASSERT_TRUE(is_counter_run(f->payload, 1));
    relayed += f->payload.size();
  }
  EXPECT_GE(relayed, 590000u);
  EXPECT_EQ(relay.wait_exit(), 2);
}

TEST(NetrelayStream, StopDiscardsWhatTheServerSends) {
  Server server;
  NetrelayProcess relay;
  start_then_open(relay, server);
  const auto first = counter_bytes(0, 1000);
  server.send_bytes(first);
  const auto f = relay.next_frame();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->payload, as_text(first));
  relay.line(R"({"t":"stop"})");
  sync_commands(relay, server);
  server.send_bytes(counter_bytes(5000, 2000));
  server.close_connection();
  expect_lost_and_status_2(relay);  // the block sent while stopped never shows
}

TEST(NetrelayStream, StopThenStartResumes) {
  Server server;
  NetrelayProcess relay;
  open_and_get_info(relay, server);
  relay.line(R"({"t":"start"})");
  relay.line(R"({"t":"stop"})");
  relay.line(R"({"t":"start"})");
  sync_commands(relay, server);
  const auto block = counter_bytes(77, 3000);
  server.send_bytes(block);
  const auto f = relay.next_frame();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->payload, as_text(block));
  relay.close_stdin();
  EXPECT_EQ(relay.wait_exit(), 0);
}

ServerOptions endless() {
  ServerOptions opt;
  opt.stream_endless = true;
  opt.chunk_size = 32769;
  return opt;
}

TEST(NetrelayStream, ClosingInputWhileSamplesFlowExitsWithStatus0) {
  Server server(endless());
  NetrelayProcess relay;
  start_then_open(relay, server);
  for (int i = 0; i < 5; ++i) {
    const auto f = relay.next_frame();
    ASSERT_TRUE(f);
    ASSERT_EQ(f->kind, 'I');
  }
  relay.close_stdin();
  // Whatever follows are whole I/Q frames, then the end; no record.
  for (;;) {
    const auto f = relay.next_frame();
    if (!f) break;
    ASSERT_EQ(f->kind, 'I');
    ASSERT_TRUE(is_counter_run(f->payload, 1));
  }
  EXPECT_TRUE(relay.eof());
  EXPECT_EQ(relay.wait_exit(), 0);
  EXPECT_EQ(relay.stderr_text(), "");
}

TEST(NetrelayStream, ClosingInputEndsTheProcessEvenWhenTheHostReadsNoMore) {
  Server server(endless());
  NetrelayProcess relay;
  start_then_open(relay, server);
  ASSERT_TRUE(relay.next_frame());
  // From here on nothing is read: the output pipe fills and the reader's write waits.
  relay.close_stdin();
  EXPECT_EQ(relay.wait_exit(), 0);
}

TEST(NetrelayStream, HostClosingOutputWhileStreamingExitsWithStatus0) {
  Server server(endless());
  NetrelayProcess relay;
  start_then_open(relay, server);
  ASSERT_TRUE(relay.next_frame());
  relay.close_stdout();
  EXPECT_EQ(relay.wait_exit(), 0);
  EXPECT_EQ(relay.stderr_text(), "");
}

TEST(NetrelayStream, WithStreamingOffAClosedOutputIsNoticedAtTheNextFrame) {
  Server server(endless());
  NetrelayProcess relay;
  open_and_get_info(relay, server);
  relay.close_stdout();
  // Still running: commands keep flowing although the server streams all the while.
  sync_commands(relay, server, 1);
  sync_commands(relay, server, 2);
  EXPECT_EQ(relay.wait_exit(0ms), -1);
  relay.line(R"({"t":"start"})");
  EXPECT_EQ(relay.wait_exit(), 0);
}

TEST(NetrelayStream, SecondOpenEndsTheEarlierReaderQuietly) {
  Server first(endless());  // step 1
  ServerOptions opt;
  opt.step = 3;
  Server second(opt);
  NetrelayProcess relay;
  relay.line(R"({"t":"start"})");
  open_and_get_info(relay, first);
  for (int i = 0; i < 3; ++i) {
    const auto f = relay.next_frame();
    ASSERT_TRUE(f);
    ASSERT_EQ(f->kind, 'I');
  }
  relay.line(open_line(second.address()));
  // Frames of the first server up to the new "info", none after it.
  for (;;) {
    const auto f = relay.next_frame();
    ASSERT_TRUE(f);
    if (f->kind == 'J') {
      EXPECT_EQ(f->payload, info_r820t("R820T", second.address()));
      break;
    }
    ASSERT_TRUE(is_counter_run(f->payload, 1));
  }
  ASSERT_TRUE(first.wait_for_disconnects(1, 10s));
  const auto block = counter_bytes(0, 2000, 3);
  second.send_bytes(block);
  const auto g = relay.next_frame();
  ASSERT_TRUE(g);
  EXPECT_EQ(g->payload, as_text(block));
  // The new connection's end is a lost connection as usual.
  second.close_connection();
  expect_lost_and_status_2(relay);
}

}  // namespace
}  // namespace netrelay_test
