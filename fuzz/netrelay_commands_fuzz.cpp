// netrelay's command input in-process: the line reader, the UTF-8 check and every command
// but "open", with the packets they send caught on a socket pair. Each packet is 5 bytes,
// and only the documented commands send one, with the documented code.
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/bridge_state.h"
#include "bridge/commands.h"
#include "bridge/line_reader.h"
#include "check.h"
#include "lineproto/field.h"
#include "lineproto/number.h"
#include "lineproto/utf8.h"

namespace {

struct Rig {
  netrelay::BridgeState state;
  int input = -1;   // a memory file holding the fuzz input
  int server = -1;  // the far end of the command link
  Rig() {
    input = ::memfd_create("netrelay-input", 0);
    int pair[2];
    FUZZ_CHECK(input >= 0 && ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0);
    server = pair[1];
    state.link.replace(pair[0], std::make_shared<netrelay::ReaderControl>());
  }
};

Rig& rig() {
  static Rig* r = new Rig;  // lives as long as the fuzzing process
  return *r;
}

std::vector<std::uint8_t> drain(int fd) {
  std::vector<std::uint8_t> got;
  std::uint8_t buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) return got;
    got.insert(got.end(), buf, buf + n);
  }
}

bool numeric(std::string_view line, std::string_view key) {
  const auto text = lineproto::find_field(line, key);
  return text && lineproto::parse_number(*text).has_value();
}

// The packet codes a line must produce, from the command table.
std::vector<std::uint8_t> expected_codes(std::string_view line) {
  const auto t = lineproto::find_field(line, "t");
  if (!t) return {};
  if (*t == "tune")
    return numeric(line, "hz") ? std::vector<std::uint8_t>{0x01} : std::vector<std::uint8_t>{};
  if (*t == "rate")
    return numeric(line, "hz") ? std::vector<std::uint8_t>{0x02} : std::vector<std::uint8_t>{};
  if (*t == "ppm")
    return numeric(line, "v") ? std::vector<std::uint8_t>{0x05} : std::vector<std::uint8_t>{};
  if (*t == "bias") return {0x0e};
  if (*t == "gain") {
    const auto agc = lineproto::find_field(line, "agc");
    if (agc && *agc == "true") return {0x03};
    return {0x03, 0x04};
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Rig& r = rig();
  FUZZ_CHECK(::ftruncate(r.input, 0) == 0);
  FUZZ_CHECK(::pwrite(r.input, data, size, 0) == static_cast<ssize_t>(size));
  FUZZ_CHECK(::lseek(r.input, 0, SEEK_SET) == 0);
  r.state.streaming_enabled.store(false);

  auto reader = std::make_unique<netrelay::LineReader>(r.input);
  std::string line;
  while (reader->next(line)) {
    FUZZ_CHECK(line.size() <= netrelay::LineReader::kMaxLine);
    FUZZ_CHECK(line.find('\n') == std::string::npos);
    if (!lineproto::is_valid_utf8(line)) break;  // as the command loop does
    const auto t = lineproto::find_field(line, "t");
    if (t && *t == "open") continue;  // connects to a server: not for in-process fuzzing

    netrelay::handle_command(r.state, line);
    const std::vector<std::uint8_t> sent = drain(r.server);
    const std::vector<std::uint8_t> codes = expected_codes(line);
    FUZZ_CHECK(sent.size() == 5 * codes.size());
    for (std::size_t i = 0; i < codes.size(); ++i) FUZZ_CHECK(sent[5 * i] == codes[i]);
    if (t && *t == "start") FUZZ_CHECK(r.state.streaming_enabled.load());
    if (t && *t == "stop") FUZZ_CHECK(!r.state.streaming_enabled.load());
  }
  return 0;
}
