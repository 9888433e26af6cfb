#include "bridge/sample_reader.h"

#include <cstddef>
#include <cstdint>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace netrelay {
namespace {

constexpr std::size_t kBlockBytes = 65536;
constexpr std::string_view kLostRecord = "{\"t\":\"error\",\"text\":\"connection to rtl_tcp lost\"}";

void run_reader(BridgeState& state, int fd, std::shared_ptr<ReaderControl> control,
                std::unique_ptr<std::uint8_t[]> buffer) {
  for (;;) {
    if (control->retired.load(std::memory_order_acquire)) break;
    const ssize_t n = ::recv(fd, buffer.get(), kBlockBytes, 0);
    if (n <= 0) {
      // The end of a replaced connection is expected: this reader just goes away.
      if (control->retired.load(std::memory_order_acquire)) break;
      state.output.end_process(2, kLostRecord);
    }
    // Blocks carry whole I/Q pairs: an odd last byte is dropped, never carried over.
    const std::size_t m = static_cast<std::size_t>(n) & ~std::size_t{1};
    if (m == 0) continue;
    if (!state.streaming_enabled.load(std::memory_order_relaxed)) continue;
    const auto outcome =
        state.output.write_frame_unless(FRAME_IQ, buffer.get(), m, control->retired);
    if (outcome == OutputChannel::Outcome::Withdrawn) break;
    if (outcome == OutputChannel::Outcome::Failed) state.output.end_process(0);  // host gone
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
