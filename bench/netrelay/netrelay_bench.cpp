// netrelay throughput benchmark: streams a fixed amount of I/Q bytes from the loopback rtl_tcp
// stand-in through netrelay into this process, and the same stream through a plain relay
// (socat -u TCP:... STDOUT) in the same run, and prints MB/s and CPU seconds per GB of each.
// Then counts netrelay's write system calls under strace against the frames it produced.
//
// usage: netrelay_bench [MiB per run (default 256)] [rounds (default 2)]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "rtl_tcp_server.h"

extern char** environ;

namespace {

struct RunResult {
  bool ok = false;
  double seconds = 0;        // wall time from start to end of output
  double cpu_seconds = 0;    // user + system time of the relay process
  std::uint64_t bytes = 0;   // I/Q bytes delivered (frame payloads for netrelay)
  std::uint64_t frames = 0;  // netrelay frames (I/Q and JSON)
  int status = -1;
};

// Counts frames in netrelay's output as it streams past.
class FrameCounter {
 public:
  void feed(const unsigned char* p, std::size_t n) {
    while (n > 0) {
      if (skip_ > 0) {
        const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, n));
        if (iq_) payload_bytes += k;
        skip_ -= k;
        p += k;
        n -= k;
        continue;
      }
      header_[have_++] = *p++;
      --n;
      if (have_ == 8) {
        have_ = 0;
        ++frames;
        iq_ = header_[2] == 'I';
        skip_ = std::uint64_t{header_[4]} | (std::uint64_t{header_[5]} << 8) |
                (std::uint64_t{header_[6]} << 16) | (std::uint64_t{header_[7]} << 24);
        if (header_[0] != 'M' || header_[1] != 'S') bad = true;
      }
    }
  }
  std::uint64_t frames = 0;
  std::uint64_t payload_bytes = 0;
  bool bad = false;

 private:
  unsigned char header_[8] = {};
  std::size_t have_ = 0;
  std::uint64_t skip_ = 0;
  bool iq_ = false;
};

// Starts argv with stdout on a pipe (and stdin on a pipe when `input` is given); reads all
// output, then reaps the process and takes its CPU time.
RunResult run_relay(std::vector<std::string> args, const std::string* input, bool count_frames) {
  RunResult r;
  int out[2], in[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0) return r;
  if (input && ::pipe2(in, O_CLOEXEC) != 0) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  if (input) posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  const int rc = ::posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  if (input) ::close(in[0]);
  if (rc != 0) {
    std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(rc));
    ::close(out[0]);
    if (input) ::close(in[1]);
    return r;
  }
  if (input) {
    [[maybe_unused]] const ssize_t w = ::write(in[1], input->data(), input->size());
  }
  std::vector<unsigned char> buf(1 << 20);
  FrameCounter counter;
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(out[0], buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += static_cast<std::uint64_t>(n);
    if (count_frames) counter.feed(buf.data(), static_cast<std::size_t>(n));
  }
  const auto end = std::chrono::steady_clock::now();
  ::close(out[0]);
  if (input) ::close(in[1]);
  int st = 0;
  rusage ru{};
  ::wait4(pid, &st, 0, &ru);
  r.seconds = std::chrono::duration<double>(end - start).count();
  r.cpu_seconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                  static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.bytes = count_frames ? counter.payload_bytes : total;
  r.frames = counter.frames;
  r.ok = !counter.bad;
  return r;
}

std::string netrelay_input(std::uint16_t port) {
  return "{\"t\":\"start\"}\n{\"t\":\"open\",\"address\":\"127.0.0.1:" + std::to_string(port) +
         "\"}\n";
}

// Sums the "calls" column of the write and writev rows of an `strace -c` summary.
long long strace_write_calls(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  long long calls = -1;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    if (f.size() >= 5 && (f.back() == "write" || f.back() == "writev")) {
      calls = std::max(calls, 0LL) + std::atoll(f[3].c_str());
    }
  }
  return calls;
}

void print_row(const char* name, const RunResult& r) {
  const double mb = static_cast<double>(r.bytes) / 1e6;
  std::printf("  %-28s %10.1f MB/s %10.3f CPU s/GB   (%.0f MB in %.3f s, CPU %.3f s)\n", name,
              mb / r.seconds, r.cpu_seconds / (mb / 1000.0), mb, r.seconds, r.cpu_seconds);
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 2;
  const std::uint64_t total = mib << 20;

  rtl_tcp_standin::ServerOptions opt;
  opt.stream_bytes = total;
  opt.close_after_stream = true;
  opt.chunk_size = 65536;
  rtl_tcp_standin::Server server(opt);
  const std::string input = netrelay_input(server.port());
  const std::string target = "TCP:127.0.0.1:" + std::to_string(server.port());

  std::printf("netrelay benchmark: %llu MiB per run, %d rounds, loopback stand-in on port %u\n",
              static_cast<unsigned long long>(mib), rounds, server.port());
  // The plain relay as it comes, and with netrelay's 64 KiB block size for a fairer match.
  RunResult best_relay, best_plain, best_plain_big;
  const auto keep_best = [](RunResult& best, const RunResult& r) {
    if (best.seconds == 0 || r.seconds < best.seconds) best = r;
  };
  for (int i = 0; i < rounds; ++i) {
    const RunResult a = run_relay({NETRELAY_PATH}, &input, true);
    const RunResult b = run_relay({"socat", "-u", target, "STDOUT"}, nullptr, false);
    const RunResult c = run_relay({"socat", "-u", "-b", "65536", target, "STDOUT"}, nullptr, false);
    if (!a.ok || a.status != 2) {
      std::printf("  netrelay run %d: unexpected end (status %d)\n", i, a.status);
    }
    for (const RunResult* p : {&b, &c}) {
      if (p->bytes != total + 12) {
        std::printf("  socat run %d: %llu bytes (is socat installed?)\n", i,
                    static_cast<unsigned long long>(p->bytes));
      }
    }
    keep_best(best_relay, a);
    keep_best(best_plain, b);
    keep_best(best_plain_big, c);
  }
  std::printf("best of %d rounds:\n", rounds);
  print_row("netrelay (framed I/Q)", best_relay);
  print_row("socat -u TCP STDOUT (plain)", best_plain);
  print_row("socat -u -b 65536 (plain)", best_plain_big);
  const auto rate = [](const RunResult& r) { return static_cast<double>(r.bytes) / r.seconds; };
  std::printf("  netrelay / plain throughput: %.2f (default socat), %.2f (64 KiB socat)\n",
              rate(best_relay) / rate(best_plain), rate(best_relay) / rate(best_plain_big));

  // Write calls per frame, counted by strace on a shorter run.
  char trace_path[] = "/tmp/netrelay_bench_strace_XXXXXX";
  const int tfd = ::mkstemp(trace_path);
  if (tfd >= 0) ::close(tfd);
  rtl_tcp_standin::ServerOptions small = opt;
  small.stream_bytes = std::min<std::uint64_t>(total, 32ull << 20);
  rtl_tcp_standin::Server traced_server(small);
  const std::string traced_input = netrelay_input(traced_server.port());
  const RunResult t = run_relay(
      {"strace", "-f", "-qq", "-c", "-e", "trace=write,writev", "-o", trace_path, NETRELAY_PATH},
      &traced_input, true);
  const long long calls = strace_write_calls(trace_path);
  ::unlink(trace_path);
  if (calls < 0) {
    std::printf("write calls: not measured (strace unavailable or not permitted)\n");
  } else {
    std::printf("write calls: %lld for %llu frames (%.3f per frame; goal: at most 1)\n", calls,
                static_cast<unsigned long long>(t.frames),
                static_cast<double>(calls) / static_cast<double>(t.frames));
  }
  return 0;
}
