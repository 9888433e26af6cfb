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

// TCP may split the server's stream anywhere: the odd byte of a receive is kept and goes in
// front of the next block, so I and Q stay paired for the whole session.
TEST(NetrelayStream, OddReceiveKeepsItsLastByteForTheNextFrame) {
  Server server;
  NetrelayProcess relay;
  start_then_open(relay, server);
  const auto stream = counter_bytes(0, 4104);
  const auto piece = [&](std::size_t from, std::size_t n) {
    return std::vector<std::uint8_t>(stream.begin() + static_cast<long>(from),
                                     stream.begin() + static_cast<long>(from + n));
  };
  const auto expect_frame = [&](std::size_t from, std::size_t n) {
    const auto f = relay.next_frame();
    ASSERT_TRUE(f);
    ASSERT_EQ(f->kind, 'I');
    EXPECT_EQ(f->payload, as_text(piece(from, n)));
  };
  server.send_bytes(piece(0, 4097));
  expect_frame(0, 4096);
  server.send_bytes(piece(4097, 1));  // the kept byte and this one
  expect_frame(4096, 2);
  server.send_bytes(piece(4098, 3));
  expect_frame(4098, 2);
  // Blocks dropped while streaming is off are cut the same way, their odd byte kept.
  relay.line(R"({"t":"stop"})");
  sync_commands(relay, server);
  server.send_bytes(piece(4101, 2));
  relay.line(R"({"t":"start"})");
  sync_commands(relay, server, 2);
  server.send_bytes(piece(4103, 1));
  // Byte 4101 may have come before or after "start": either way the frames that follow begin
  // at an even offset of the server's stream and end with bytes 4102 and 4103.
  std::string relayed;
  while (relayed.size() < 2 || relayed.substr(relayed.size() - 2) != as_text(piece(4102, 2))) {
    const auto f = relay.next_frame();
    ASSERT_TRUE(f);
    ASSERT_EQ(f->kind, 'I');
    relayed += f->payload;
    ASSERT_LE(relayed.size(), 4u);
  }
  EXPECT_EQ(relayed, as_text(piece(4104 - relayed.size(), relayed.size())));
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
  std::string relayed;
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
    relayed += f->payload;
  }
  // Every byte of the stream arrives in order; only the very last one, left without its
  // partner when the server closed, is never written.
  EXPECT_GT(frames, 1u);
  EXPECT_EQ(relayed.size(), kTotal - 1);
  EXPECT_TRUE(relayed == as_text(counter_bytes(0, kTotal - 1)));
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

// The host pauses reading with a frame half written, closes the input, then reads the output
// to its end: the frame in progress is completed and nothing follows it.
TEST(NetrelayStream, EndOfInputCompletesTheFrameInProgress) {
  Server server(endless());
  NetrelayProcess relay(NetrelayProcess::Start::SmallOutputPipe);
  start_then_open(relay, server);
  // Find an I/Q frame too large to be in the pipe yet: its writer is then stuck inside it.
  for (;;) {
    const auto h = relay.peek_header();
    ASSERT_TRUE(h);
    if (h->kind == 'I' && h->length > h->buffered + 2 * NetrelayProcess::kSmallPipe) break;
    ASSERT_TRUE(relay.next_frame());
  }
  relay.close_stdin();
  // It waits for the host as long as the frame needs, not for a fixed time.
  EXPECT_EQ(relay.wait_exit(1500ms), -1);
  std::size_t frames = 0;
  while (const auto f = relay.next_frame()) {  // fails the test if the output ends inside one
    ASSERT_EQ(f->kind, 'I');
    ASSERT_TRUE(is_counter_run(f->payload, 1));
    ++frames;
  }
  EXPECT_TRUE(relay.eof());
  EXPECT_GE(frames, 1u);
  EXPECT_EQ(relay.wait_exit(), 0);
}

// A host that has stopped reading and then closes its end of the output ends the wait at once.
TEST(NetrelayStream, EndOfInputThenClosedOutputEndsTheProcess) {
  Server server(endless());
  NetrelayProcess relay;
  start_then_open(relay, server);
  ASSERT_TRUE(relay.next_frame());
  relay.close_stdin();  // the output pipe fills: the reader's write waits
  relay.close_stdout();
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
