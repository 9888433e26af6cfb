// Small helpers shared by the end-to-end tests of netrelay.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "netrelay_process.h"
#include "rtl_tcp_server.h"

namespace netrelay_test {

using rtl_tcp_standin::Command;
using rtl_tcp_standin::Server;
using rtl_tcp_standin::ServerOptions;

inline std::string open_line(std::string_view address) {
  return "{\"t\":\"open\",\"address\":\"" + std::string(address) + "\"}";
}

inline std::string as_text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

inline std::vector<std::uint8_t> counter_bytes(std::uint64_t offset, std::size_t n,
                                               std::uint8_t step = 1) {
  return rtl_tcp_standin::signal_bytes(rtl_tcp_standin::Signal::Counter, step, offset, n);
}

// Opens `server` and checks that the first frame is a JSON record (the "info").
inline std::string open_and_get_info(NetrelayProcess& relay, Server& server) {
  relay.line(open_line(server.address()));
  const auto info = relay.next_frame();
  if (!info) {
    ADD_FAILURE() << "no info record";
    return {};
  }
  EXPECT_EQ(info->kind, 'J');
  return info->payload;
}

// Sends a "tune" and waits until the server has it: every earlier line has then been carried
// out by netrelay's command thread.
inline void sync_commands(NetrelayProcess& relay, Server& server, std::uint32_t marker = 1) {
  const std::size_t before = server.commands().size();
  relay.line("{\"t\":\"tune\",\"hz\":" + std::to_string(marker) + "}");
  ASSERT_TRUE(server.wait_for_commands(before + 1, 10s));
}

}  // namespace netrelay_test
