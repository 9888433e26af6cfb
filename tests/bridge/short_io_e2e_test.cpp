// netrelay under a kernel that takes only a few bytes per call: every command packet still
// reaches the server whole and in order, and every frame reaches the host whole.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace netrelay_test {
namespace {

std::vector<std::string> short_io_environment() {
  std::string asan = "ASAN_OPTIONS=";
  if (const char* given = std::getenv("ASAN_OPTIONS")) asan += std::string(given) + ":";
  // The shim is loaded ahead of the sanitizer runtime on purpose.
  asan += "verify_asan_link_order=0";
  return {std::string("LD_PRELOAD=") + SHORT_IO_SHIM_PATH, asan};
}

TEST(NetrelayShortIo, PacketsAndFramesArriveWhole) {
  Server server;
  NetrelayProcess relay(NetrelayProcess::Start::Normal, short_io_environment());
  relay.line(R"({"t":"start"})");
  EXPECT_EQ(open_and_get_info(relay, server), info_r820t("R820T", server.address()));

  const std::vector<Command> expected = {{0x01, 100000000}, {0x02, 2048000},    {0x05, 0xFFFFFFFDu},
                                         {0x03, 1},         {0x04, 27},         {0x0e, 1},
                                         {0x03, 0},         {0x01, 0xFFFFFFFFu}};
  relay.line(R"({"t":"tune","hz":100e6})");
  relay.line(R"({"t":"rate","hz":2048000})");
  relay.line(R"({"t":"ppm","v":-3})");
  relay.line(R"({"t":"gain","index":3})");
  relay.line(R"({"t":"bias","on":true})");
  relay.line(R"({"t":"gain","agc":true})");
  relay.line(R"({"t":"tune","hz":1e20})");
  ASSERT_TRUE(server.wait_for_commands(expected.size(), 20s));
  EXPECT_EQ(server.commands(), expected);

  constexpr std::uint64_t kTotal = 100001;
  server.send_stream(kTotal);
  server.close_connection();
  std::string relayed;
  for (;;) {
    const auto f = relay.next_frame(20s);
    ASSERT_TRUE(f);
    if (f->kind == 'J') {
      EXPECT_EQ(f->payload, kLostRecord);
      break;
    }
    ASSERT_EQ(f->payload.size() % 2, 0u);
    relayed += f->payload;
  }
  EXPECT_EQ(relayed.size(), kTotal - 1);
  EXPECT_TRUE(relayed == as_text(counter_bytes(0, kTotal - 1)));
  EXPECT_EQ(relay.wait_exit(), 2);
}

}  // namespace
}  // namespace netrelay_test
