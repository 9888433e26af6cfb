// netrelay_demo: drives netrelay as a host application does and shows what the host sees.
// usage: netrelay_demo NETRELAY_PATH ADDRESS
// Starts netrelay, sends open, rate, tune, gain and start, prints the "info" record, measures
// the sample rate of the relayed I/Q frames for two seconds, then stops and ends netrelay by
// closing its input.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Frame {
  char kind = 0;
  std::string payload;
};

class FrameReader {
 public:
  explicit FrameReader(int fd) : fd_(fd) {}
  // The next frame, or false at end of output or when `deadline` has passed.
  bool next(Frame& f, Clock::time_point deadline) {
    while (!complete()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[1 << 16];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
    f.kind = buf_[2];
    f.payload = buf_.substr(8, length());
    buf_.erase(0, 8 + length());
    return true;
  }

 private:
  std::size_t length() const {
    const auto* h = reinterpret_cast<const unsigned char*>(buf_.data());
    return std::size_t{h[4]} | (std::size_t{h[5]} << 8) | (std::size_t{h[6]} << 16) |
           (std::size_t{h[7]} << 24);
  }
  bool complete() const { return buf_.size() >= 8 && buf_.size() >= 8 + length(); }
  int fd_;
  std::string buf_;
};

void send_line(int fd, const std::string& line) {
  std::printf("host -> netrelay: %s\n", line.c_str());
  const std::string text = line + "\n";
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    std::printf("  (write failed: %s)\n", std::strerror(errno));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: netrelay_demo NETRELAY_PATH ADDRESS\n");
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return 1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  char* child_argv[] = {argv[1], nullptr};
  pid_t pid;
  if (::posix_spawn(&pid, argv[1], &fa, nullptr, child_argv, environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[1]);
    return 1;
  }
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  FrameReader reader(out[0]);

  const std::uint32_t rate = 2400000;
  send_line(in[1], std::string("{\"t\":\"open\",\"address\":\"") + argv[2] + "\"}");
  Frame f;
  if (!reader.next(f, Clock::now() + std::chrono::seconds(12)) || f.kind != 'J') {
    std::printf("no record from netrelay\n");
    return 1;
  }
  std::printf("netrelay -> host: %s record: %s\n",
              f.payload.find("\"t\":\"info\"") != std::string::npos ? "info" : "error",
              f.payload.c_str());
  if (f.payload.find("\"t\":\"info\"") == std::string::npos) return 1;

  send_line(in[1], "{\"t\":\"rate\",\"hz\":" + std::to_string(rate) + "}");
  send_line(in[1], "{\"t\":\"tune\",\"hz\":100e6}");
  send_line(in[1], "{\"t\":\"gain\",\"agc\":false,\"index\":10}");
  send_line(in[1], "{\"t\":\"start\"}");

  // Let the new rate settle, then count I/Q bytes over a two-second window.
  const auto settle_end = Clock::now() + std::chrono::milliseconds(300);
  std::uint64_t frames = 0, bytes = 0;
  bool first_shown = false;
  while (Clock::now() < settle_end && reader.next(f, settle_end)) {
    if (f.kind == 'I' && !first_shown && f.payload.size() >= 8) {
      first_shown = true;
      std::printf("netrelay -> host: I/Q frame of %zu bytes, first samples (I,Q):",
                  f.payload.size());
      for (int i = 0; i < 4; ++i) {
        std::printf(" (%u,%u)", static_cast<unsigned char>(f.payload[2 * i]),
                    static_cast<unsigned char>(f.payload[2 * i + 1]));
      }
      std::printf("\n");
    }
  }
  // Rate = bytes of the frames after the first one / time from the first to the last arrival.
  const auto window_end = Clock::now() + std::chrono::seconds(2);
  Clock::time_point first_at{}, last_at{};
  while (reader.next(f, window_end)) {
    if (f.kind != 'I') {
      std::printf("netrelay -> host: record %s\n", f.payload.c_str());
      break;
    }
    last_at = Clock::now();
    if (frames++ == 0) {
      first_at = last_at;
    } else {
      bytes += f.payload.size();
    }
  }
  const double seconds =
      frames > 1 ? std::chrono::duration<double>(last_at - first_at).count() : 1.0;
  std::printf(
      "relayed I/Q: %llu frames, %llu bytes in %.2f s: measured sample rate %.3f MS/s "
      "(rate commanded %.3f MS/s)\n",
      static_cast<unsigned long long>(frames), static_cast<unsigned long long>(bytes), seconds,
      static_cast<double>(bytes) / 2.0 / seconds / 1e6, rate / 1e6);

  send_line(in[1], "{\"t\":\"stop\"}");
  std::printf("host closes netrelay's input\n");
  ::close(in[1]);
  // Drain what is still on its way until netrelay has gone.
  while (reader.next(f, Clock::now() + std::chrono::seconds(5))) {
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  std::printf("netrelay exit status %d\n", WIFEXITED(st) ? WEXITSTATUS(st) : -1);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? 0 : 1;
}
