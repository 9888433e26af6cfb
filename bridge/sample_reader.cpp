#include "bridge/sample_reader.h"

#include <sys/socket.h>
#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <system_error>
#include <thread>

namespace netrelay {
namespace {

constexpr std::size_t kBlockBytes = 65536;
constexpr std::string_view kLostRecord =
    "{\"t\":\"error\",\"text\":\"connection to rtl_tcp lost\"}";

void run_reader(BridgeState& state, int fd, std::shared_ptr<ReaderControl> control,
                std::unique_ptr<std::uint8_t[]> buffer) {
  // TCP may split the server's stream anywhere, so a receive can end between the I and the Q
  // byte of a pair. That odd byte is kept at the front of the buffer and the next receive
  // lands behind it: frames stay even-length, one receive gives at most one frame, and no byte
  // of the stream is lost or reordered. Blocks dropped while streaming is off are cut the
  // same way, so the pairing keeps following the server's stream.
  std::size_t kept = 0;  // 0 or 1 byte waiting at buffer[0]
  for (;;) {
    if (control->retired.load(std::memory_order_acquire)) break;
    const ssize_t n = ::recv(fd, buffer.get() + kept, kBlockBytes - kept, 0);
    if (n <= 0) {
      // The end of a replaced connection is expected: this reader just goes away.
      if (control->retired.load(std::memory_order_acquire)) break;
      state.output.end_process(2, kLostRecord);
    }
    const std::size_t have = kept + static_cast<std::size_t>(n);
    const std::size_t m = have & ~std::size_t{1};
    const bool odd = have != m;
    if (m > 0 && state.streaming_enabled.load(std::memory_order_relaxed)) {
      const auto outcome =
          state.output.write_frame_unless(FRAME_IQ, buffer.get(), m, control->retired);
      if (outcome == OutputChannel::Outcome::Withdrawn) break;
      if (outcome == OutputChannel::Outcome::Failed) state.output.end_process(0);  // host gone
    }
    if (odd) buffer[0] = buffer[m];
    kept = odd ? 1 : 0;
  }
  ::close(fd);
}

}  // namespace

bool start_sample_reader(BridgeState& state, int fd, std::shared_ptr<ReaderControl> control) {
  // Allocated once, zero-filled; every block is received into it and written from it.
  auto buffer = std::make_unique<std::uint8_t[]>(kBlockBytes);
  try {
    std::thread(run_reader, std::ref(state), fd, std::move(control), std::move(buffer)).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

}  // namespace netrelay
