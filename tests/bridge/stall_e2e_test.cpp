// A server that stops reading commands must not hold netrelay: the host's command stream is
// large (megabytes of lines), so this runs on its own with a longer time limit.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "e2e_support.h"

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

}  // namespace
}  // namespace netrelay_test
