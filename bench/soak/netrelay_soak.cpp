// netrelay soak: runs netrelay for a long time against the loopback rtl_tcp stand-in, which
// streams at full speed in odd-sized sends, stalls now and then, and is replaced by a new
// "open" every few seconds (netrelay then drops the earlier connection). A host thread reads
// the frames, pausing at times, and checks every frame whole and every I/Q byte in place
// (the stand-in's content is a counter). Once a second netrelay's resident memory, threads
// and open handles are sampled. Prints the figures at the end; a program, not a test.
//
// usage: netrelay_soak [seconds (default 600)]
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "rtl_tcp_server.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Child {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
};

Child spawn_netrelay() {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::exit(1);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  char path[] = NETRELAY_PATH;
  char* argv[] = {path, nullptr};
  Child c;
  if (::posix_spawn(&c.pid, path, &fa, nullptr, argv, environ) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  c.in = in[1];
  c.out = out[0];
  return c;
}

void write_all(int fd, const std::string& s) {
  std::size_t at = 0;
  while (at < s.size()) {
    const ssize_t n = ::write(fd, s.data() + at, s.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

// What the host thread has seen.
struct HostView {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t infos = 0;
  std::uint64_t frames = 0;
  std::uint64_t iq_bytes = 0;
  std::uint64_t bad_frames = 0;  // malformed header, odd or oversize I/Q length
  std::uint64_t bad_bytes = 0;   // I/Q bytes not where the counter puts them
  std::uint64_t error_records = 0;
  std::uint64_t pauses = 0;
  bool ended = false;
};

// Reads netrelay's output to its end; pauses reading for a while every few seconds.
void host_reader(int fd, HostView& view) {
  std::vector<unsigned char> buf(1 << 20);
  std::size_t have = 0;
  std::uint64_t offset = 0;  // stream offset of the next I/Q byte of the current connection
  std::mt19937 rng(12345);
  auto next_pause = Clock::now() + 2s;
  for (;;) {
    if (Clock::now() >= next_pause) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100 + rng() % 700));
      next_pause = Clock::now() + std::chrono::milliseconds(1000 + rng() % 4000);
      std::lock_guard<std::mutex> hold(view.mutex);
      ++view.pauses;
    }
    const ssize_t n = ::read(fd, buf.data() + have, buf.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
    std::size_t at = 0;
    std::uint64_t frames = 0, bytes = 0, bad_frames = 0, bad_bytes = 0, infos = 0, errors = 0;
    while (have - at >= 8) {
      const unsigned char* h = buf.data() + at;
      const std::size_t len = std::size_t{h[4]} | (std::size_t{h[5]} << 8) |
                              (std::size_t{h[6]} << 16) | (std::size_t{h[7]} << 24);
      if (h[0] != 'M' || h[1] != 'S' || (h[2] != 'I' && h[2] != 'J') || h[3] != 0 || len > 65536) {
        ++bad_frames;
        at = have;  // cannot resynchronise
        break;
      }
      if (have - at < 8 + len) break;
      const unsigned char* p = h + 8;
      ++frames;
      if (h[2] == 'J') {
        const std::string text(reinterpret_cast<const char*>(p), len);
        if (text.rfind("{\"t\":\"info\"", 0) == 0) {
          ++infos;
          offset = 0;  // a new connection's stream starts here
        } else {
          ++errors;
          std::fprintf(stderr, "record: %s\n", text.c_str());
        }
      } else {
        if (len == 0 || len % 2 != 0) ++bad_frames;
        for (std::size_t i = 0; i < len; ++i) {
          if (p[i] != (offset + i) % 251) ++bad_bytes;
        }
        offset += len;
        bytes += len;
      }
      at += 8 + len;
    }
    std::memmove(buf.data(), buf.data() + at, have - at);
    have -= at;
    std::lock_guard<std::mutex> hold(view.mutex);
    view.frames += frames;
    view.iq_bytes += bytes;
    view.bad_frames += bad_frames;
    view.bad_bytes += bad_bytes;
    view.infos += infos;
    view.error_records += errors;
    if (infos) view.changed.notify_all();
  }
  if (have != 0) {
    std::lock_guard<std::mutex> hold(view.mutex);
    ++view.bad_frames;  // the output ended inside a frame
  }
  std::lock_guard<std::mutex> hold(view.mutex);
  view.ended = true;
  view.changed.notify_all();
}

struct Sample {
  long rss_kib = 0;
  long threads = 0;
  long handles = 0;
};

Sample sample_process(pid_t pid) {
  Sample s;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") status >> s.rss_kib;
    if (key == "Threads:") status >> s.threads;
    status.ignore(1 << 12, '\n');
  }
  if (DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (const dirent* e = ::readdir(d)) {
      if (e->d_name[0] != '.') ++s.handles;
    }
    ::closedir(d);
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const long seconds = argc > 1 ? std::atol(argv[1]) : 600;
  std::signal(SIGPIPE, SIG_IGN);

  rtl_tcp_standin::ServerOptions opt;
  opt.chunk_size = 32771;  // odd sends: receives end between I and Q all the time
  rtl_tcp_standin::Server server(opt);
  Child relay = spawn_netrelay();
  HostView view;
  std::thread host(host_reader, relay.out, std::ref(view));

  std::vector<Sample> samples;
  std::atomic<bool> sampling{true};
  std::thread sampler([&] {
    auto next = Clock::now();
    while (sampling.load()) {
      samples.push_back(sample_process(relay.pid));
      next += 1s;
      std::this_thread::sleep_until(next);
    }
  });

  std::printf("netrelay soak: %ld s against the loopback stand-in\n", seconds);
  std::fflush(stdout);
  write_all(relay.in, "{\"t\":\"start\"}\n");
  std::mt19937 rng(777);
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  std::uint64_t opens = 0;
  std::uint64_t commands = 0;
  bool failed = false;
  while (Clock::now() < end && !failed) {
    std::uint64_t infos_before;
    {
      std::lock_guard<std::mutex> hold(view.mutex);
      infos_before = view.infos;
    }
    write_all(relay.in, "{\"t\":\"open\",\"address\":\"" + server.address() + "\"}\n");
    ++opens;
    {
      std::unique_lock<std::mutex> lock(view.mutex);
      if (!view.changed.wait_for(lock, 30s,
                                 [&] { return view.infos > infos_before || view.ended; }) ||
          view.ended) {
        std::fprintf(stderr, "no info record for open %llu\n",
                     static_cast<unsigned long long>(opens));
        failed = true;
        break;
      }
    }
    // This connection's plan: full-speed bursts with stalls in between.
    for (int k = 0; k < 4; ++k) {
      server.send_stream((1u + rng() % 16u) << 20);
      server.pause(std::chrono::milliseconds(rng() % 400));
    }
    // Every few seconds a new open replaces it; tuning commands flow meanwhile.
    const auto cycle_end = Clock::now() + std::chrono::milliseconds(2000 + rng() % 3000);
    while (Clock::now() < cycle_end && Clock::now() < end) {
      write_all(relay.in, "{\"t\":\"tune\",\"hz\":" + std::to_string(100000000 + commands) + "}\n");
      ++commands;
      std::this_thread::sleep_for(100ms);
    }
  }
  ::close(relay.in);  // end of input: netrelay exits with status 0
  int st = 0;
  ::waitpid(relay.pid, &st, 0);
  sampling.store(false);
  sampler.join();
  host.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

  // Memory, threads and handles after the first ten seconds (warm-up).
  const std::size_t from = std::min<std::size_t>(samples.size(), 10);
  Sample lo{1L << 40, 1L << 40, 1L << 40}, hi{};
  for (std::size_t i = from; i + 1 < samples.size(); ++i) {  // the last may be the exit
    const Sample& s = samples[i];
    if (s.threads == 0) continue;
    lo.rss_kib = std::min(lo.rss_kib, s.rss_kib);
    hi.rss_kib = std::max(hi.rss_kib, s.rss_kib);
    lo.threads = std::min(lo.threads, s.threads);
    hi.threads = std::max(hi.threads, s.threads);
    lo.handles = std::min(lo.handles, s.handles);
    hi.handles = std::max(hi.handles, s.handles);
  }
  const int status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  std::printf("duration                 %.0f s\n", elapsed);
  std::printf("opens (connections)      %llu\n", static_cast<unsigned long long>(opens));
  std::printf("tune commands            %llu (server received %zu)\n",
              static_cast<unsigned long long>(commands), server.commands().size());
  std::printf("host read pauses         %llu\n", static_cast<unsigned long long>(view.pauses));
  std::printf("frames                   %llu\n", static_cast<unsigned long long>(view.frames));
  std::printf("I/Q relayed              %.1f MB (%.1f MB/s average, pauses and stalls included)\n",
              static_cast<double>(view.iq_bytes) / 1e6,
              static_cast<double>(view.iq_bytes) / 1e6 / elapsed);
  std::printf("broken frames            %llu\n", static_cast<unsigned long long>(view.bad_frames));
  std::printf("misplaced I/Q bytes      %llu\n", static_cast<unsigned long long>(view.bad_bytes));
  std::printf("error records            %llu\n",
              static_cast<unsigned long long>(view.error_records));
  std::printf("resident memory          %ld .. %ld KiB (samples after warm-up: %zu)\n", lo.rss_kib,
              hi.rss_kib, samples.size() > from ? samples.size() - from : 0);
  std::printf("threads                  %ld .. %ld\n", lo.threads, hi.threads);
  std::printf("open handles             %ld .. %ld\n", lo.handles, hi.handles);
  std::printf("exit status              %d\n", status);
  const bool ok = !failed && status == 0 && view.bad_frames == 0 && view.bad_bytes == 0 &&
                  view.error_records == 0 && view.infos == opens;
  std::printf("%s\n", ok ? "soak passed" : "SOAK FAILED");
  return ok ? 0 : 1;
}
