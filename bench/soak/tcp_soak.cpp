// norva-tcp soak: one norva-tcp per receiver kind, each under its own norva-emu, each with a
// client that reads as fast as it can and every 2 to 5 s changes, at random, the frequency,
// the sample rate or the gain (manual gain from the presented list, or automatic). Once every
// 5 s norva-tcp's and norva-emu's resident memory, threads and open handles are sampled. The
// client counts what it receives against rate × time, and every line norva-tcp writes about
// dropped buffers is counted. At the end norva-tcp gets SIGTERM and the time until it and
// norva-emu are gone is measured. Prints the figures; a program, not a test.
//
// usage: tcp_soak [seconds (default 3600)]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "process_stats.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The R820T gain list norva-tcp presents, in tenths of dB.
constexpr std::array<std::uint32_t, 29> kGains = {0,   9,   14,  27,  37,  77,  87,  125, 144, 157,
                                                  166, 197, 207, 229, 254, 280, 297, 328, 338, 364,
                                                  372, 386, 402, 421, 434, 439, 445, 480, 496};
constexpr std::array<std::uint32_t, 8> kRates = {250000,  1024000, 1536000, 1800000,
                                                 2048000, 2400000, 2560000, 3200000};

struct Server {
  std::string kind;
  pid_t emu = -1;
  int err = -1;  // norva-tcp's and norva-emu's standard error
  std::mutex mutex;
  unsigned port = 0;
  std::uint64_t drop_lines = 0;
  std::vector<std::string> other_lines;  // the first 20 that speak of errors
  soak::ProcessSpread tcp_stats, emu_stats;
};

void start_server(Server& s) {
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) std::exit(1);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  const std::string emu = NORVA_EMU_PATH, tcp = NORVA_TCP_PATH;
  const std::string kind_option = "--" + s.kind, device = s.kind + ":0";
  std::vector<std::string> args = {emu,  kind_option, "1",  "--signal", "tone:100000", "--", tcp,
                                   "-d", device,      "-p", "0"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (::posix_spawn(&s.emu, emu.c_str(), &fa, nullptr, argv.data(), environ) != 0) {
    std::perror("posix_spawn norva-emu");
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&fa);
  ::close(err[1]);
  s.err = err[0];
}

// Reads the servers' standard error line by line: the port, drop reports, anything else.
void read_errors(Server& s) {
  std::string pending;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(s.err, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t eol;
    while ((eol = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, eol);
      pending.erase(0, eol + 1);
      std::lock_guard<std::mutex> hold(s.mutex);
      const auto at = line.find(" port ");
      if (s.port == 0 && line.find("serving") != std::string::npos && at != std::string::npos) {
        s.port = static_cast<unsigned>(std::strtoul(line.c_str() + at + 6, nullptr, 10));
      } else if (line.find("dropped") != std::string::npos) {
        ++s.drop_lines;
      } else if (s.other_lines.size() < 20 && (line.find("error") != std::string::npos ||
                                               line.find("lost") != std::string::npos ||
                                               line.find("cannot") != std::string::npos)) {
        s.other_lines.push_back(line);
      }
    }
  }
}

struct ClientFigures {
  std::uint64_t bytes = 0;
  double expected_bytes = 0;  // rate × time, summed over the rates in force
  std::uint64_t commands = 0;
  double longest_gap_s = 0;  // longest time without data
  bool stalled = false;      // 30 s without data
};

void send_command(int fd, std::uint8_t code, std::uint32_t value) {
  const std::uint8_t packet[5] = {
      code, static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
      static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
  (void)::send(fd, packet, sizeof packet, MSG_NOSIGNAL);
}

void run_client(unsigned port, Clock::time_point end, unsigned seed, ClientFigures& f) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  std::mt19937 rng(seed);
  std::uint32_t rate = 2048000;  // the server's starting rate
  send_command(fd, 0x02, rate);
  auto rate_since = Clock::now();
  auto next_change = rate_since + 2s;
  auto last_data = rate_since;
  std::vector<char> buf(1 << 20);
  std::uint64_t greeting = 12;
  while (Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 200);
    const auto now = Clock::now();
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      std::uint64_t got = static_cast<std::uint64_t>(n);
      const std::uint64_t skip = std::min(got, greeting);
      greeting -= skip;
      f.bytes += got - skip;
      f.longest_gap_s =
          std::max(f.longest_gap_s, std::chrono::duration<double>(now - last_data).count());
      last_data = now;
    } else if (now - last_data > 30s) {
      f.stalled = true;
      break;
    }
    if (now >= next_change) {
      switch (rng() % 4) {
        case 0:
          send_command(fd, 0x01, static_cast<std::uint32_t>(100000000u + rng() % 800000000u));
          break;
        case 1:
          f.expected_bytes += 2.0 * rate * std::chrono::duration<double>(now - rate_since).count();
          rate = kRates[rng() % kRates.size()];
          rate_since = now;
          send_command(fd, 0x02, rate);
          break;
        case 2:
          send_command(fd, 0x03, 1);
          send_command(fd, 0x04, kGains[rng() % kGains.size()]);
          break;
        default: send_command(fd, 0x03, 0); break;
      }
      ++f.commands;
      next_change = now + std::chrono::milliseconds(2000 + rng() % 3000);
    }
  }
  f.expected_bytes += 2.0 * rate * std::chrono::duration<double>(Clock::now() - rate_since).count();
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 3600;
  ::signal(SIGPIPE, SIG_IGN);
  std::array<Server, 2> servers;
  servers[0].kind = "classic";
  servers[1].kind = "kestrel";
  std::vector<std::thread> error_readers;
  for (auto& s : servers) {
    start_server(s);
    error_readers.emplace_back(read_errors, std::ref(s));
  }
  // Wait for both ports (the emulation and the server start in a few seconds).
  const auto start_limit = Clock::now() + 60s;
  for (auto& s : servers) {
    for (;;) {
      {
        std::lock_guard<std::mutex> hold(s.mutex);
        if (s.port != 0) break;
      }
      if (Clock::now() > start_limit) {
        std::fprintf(stderr, "tcp_soak: the %s server did not start\n", s.kind.c_str());
        return 1;
      }
      std::this_thread::sleep_for(50ms);
    }
  }
  std::printf("tcp_soak: %ld s, norva-tcp serving classic on port %u, kestrel on port %u\n",
              seconds, servers[0].port, servers[1].port);
  std::fflush(stdout);

  const auto t0 = Clock::now();
  const auto end = t0 + std::chrono::seconds(seconds);
  std::array<ClientFigures, 2> figures;
  std::vector<std::thread> clients;
  for (std::size_t i = 0; i < servers.size(); ++i) {
    clients.emplace_back(run_client, servers[i].port, end, 1000 + static_cast<unsigned>(i),
                         std::ref(figures[i]));
  }
  // Sample the processes; leave the first 30 s out (rings, threads and filters being made).
  auto next_report = t0 + 600s;
  while (Clock::now() < end) {
    std::this_thread::sleep_for(5s);
    if (Clock::now() - t0 < 30s) continue;
    for (auto& s : servers) {
      s.emu_stats.add(soak::sample_process(s.emu));
      s.tcp_stats.add(soak::sample_process(soak::first_child(s.emu)));
    }
    if (Clock::now() >= next_report) {
      next_report += 600s;
      std::printf("  %4.0f s: norva-tcp resident %ld / %ld KiB\n",
                  std::chrono::duration<double>(Clock::now() - t0).count(),
                  servers[0].tcp_stats.rss.last, servers[1].tcp_stats.rss.last);
      std::fflush(stdout);
    }
  }
  for (auto& c : clients) c.join();

  int failures = 0;
  for (std::size_t i = 0; i < servers.size(); ++i) {
    Server& s = servers[i];
    const pid_t tcp = soak::first_child(s.emu);
    const auto stop = Clock::now();
    if (tcp > 0) ::kill(tcp, SIGTERM);
    int status = 0;
    ::waitpid(s.emu, &status, 0);
    const double stop_s = std::chrono::duration<double>(Clock::now() - stop).count();
    const ClientFigures& f = figures[i];
    const double ratio = f.expected_bytes > 0 ? static_cast<double>(f.bytes) / f.expected_bytes : 0;
    std::printf("%s: %llu commands, %.1f MB received, %.4f of rate x time, longest gap %.2f s%s\n",
                s.kind.c_str(), static_cast<unsigned long long>(f.commands),
                static_cast<double>(f.bytes) / 1e6, ratio, f.longest_gap_s,
                f.stalled ? ", STALLED" : "");
    {
      std::lock_guard<std::mutex> hold(s.mutex);
      std::printf(" drop reports from norva-tcp: %llu\n",
                  static_cast<unsigned long long>(s.drop_lines));
      for (const auto& line : s.other_lines) std::printf(" said: %s\n", line.c_str());
    }
    s.tcp_stats.print("norva-tcp");
    s.emu_stats.print("norva-emu");
    std::printf(" SIGTERM to norva-tcp: norva-emu gone after %.2f s, exit status %d\n", stop_s,
                WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    if (f.stalled || s.drop_lines != 0) ++failures;
  }
  for (auto& t : error_readers) t.join();
  return failures == 0 ? 0 : 1;
}
