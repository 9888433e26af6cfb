// CPU cost of norva-tcp: seconds of the server's CPU time per second of a client stream at
// 2.4 MS/s, the server serving an emulated receiver (emulated in this process, paced at the
// receiver's real rate), next to the goal of 10 % of one core. Also the resampling and 8-bit
// conversion alone, and the anti-alias filter measured at the rates clients ask for.
//
// What the server pays for receiving alone is measured too: a child process opens the same
// emulated receiver the way the server does, streams the same ring at 8 MS/s and drops every
// buffer. That is the library's conversion plus the emulated USB (every URB's data passes
// through umockdev's socket), a cost a real receiver's kernel driver does not have in this form.
//   build/bench/tcp/norva_tcp_bench [seconds]
//
// Sharing: the server's CPU with 1, 2, 4 and 8 clients at 2.4 MS/s and 16 at 250 kS/s on one
// receiver at 8 MS/s, and the share of rate x time each client received, beside the goals; the
// figures also go to a CSV file (bench/tcp/plot_sharing.py draws the README's picture from it):
//   build/bench/tcp/norva_tcp_bench --sharing [seconds] [file.csv]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "dsp/rate_plan.h"
#include "dsp/resampler.h"
#include "dsp/u8_samples.h"
#include "receivers/receiver.h"
#include "tools/tcp/client_session.h"
#include "usbemu/usbemu.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kClientRate = 2400000;
constexpr double kGoal = 0.10;

double process_cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::vector<std::string> fields;
  std::size_t at = close + 2;
  while (at < text.size()) {
    std::size_t sp = text.find(' ', at);
    fields.push_back(text.substr(at, sp - at));
    if (sp == std::string::npos) break;
    at = sp + 1;
  }
  // utime and stime are fields 14 and 15 of the line, 12 and 13 after the command name.
  double ticks = std::stod(fields[11]) + std::stod(fields[12]);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Starts `argv` against the emulated receivers (umockdev's preload library), its standard
// error into a pipe; returns the pid, and the pipe's reading end in `err_fd`, once the child
// has written `marker` there (all it wrote so far in `err`). -1 on failure.
pid_t spawn_emulated(const char* const* argv, const std::string& marker, int& err_fd,
                     std::string& err) {
  int err_pipe[2];
  if (pipe(err_pipe) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.emplace_back("LD_PRELOAD=libumockdev-preload.so.0");
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(err_pipe[1]);
  if (spawned != 0) {
    close(err_pipe[0]);
    return -1;
  }
  char buf[4096];
  while (err.find(marker) == std::string::npos) {
    ssize_t n = read(err_pipe[0], buf, sizeof buf);
    if (n <= 0) {
      close(err_pipe[0]);
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return -1;
    }
    err.append(buf, static_cast<std::size_t>(n));
  }
  err_fd = err_pipe[0];
  return pid;
}

// The child's side of "receiving alone": streams receiver `which` at 8 MS/s with the server's
// ring, dropping every buffer, until killed.
int receive_only(const char* which) {
  std::string failure;
  const auto request = norva::receivers::parse_device_argument(which);
  if (!request) return 1;
  auto rx = norva::receivers::open_requested(*request, failure);
  if (!rx) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    return 1;
  }
  double actual = 0;
  if (rx->set_sample_rate(8e6, actual) != 0) return 1;
  bool announced = false;
  norva::receivers::FunctionSink sink([&announced](const float*, std::uint32_t) {
    if (!announced) {
      announced = true;
      std::fprintf(stderr, "streaming\n");
    }
  });
  rx->stream(sink, {norva::tcp::kStreamTransfers, norva::tcp::kStreamTransferSamples});
  return 0;
}

// Waits `seconds` without using the processor.
void idle_for(double seconds) {
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(seconds));
  while (Clock::now() < until) poll(nullptr, 0, 50);
}

// Runs this program as a receiving-only child on `which`; its CPU seconds per second, after
// a second to settle.
double measure_receiving(const char* which, double seconds) {
  std::string self(4096, '\0');
  const ssize_t len = readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (len <= 0) return -1;
  self.resize(static_cast<std::size_t>(len));
  const char* argv[] = {self.c_str(), "--receive-only", which, nullptr};
  int err_fd = -1;
  std::string err;
  const pid_t pid = spawn_emulated(argv, "streaming\n", err_fd, err);
  if (pid < 0) return -1;
  idle_for(1.0);
  const double cpu0 = process_cpu_seconds(pid);
  const auto t0 = Clock::now();
  idle_for(seconds);
  const double cpu1 = process_cpu_seconds(pid);
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(err_fd);
  return (cpu1 - cpu0) / wall;
}

// Runs norva-tcp on the emulated receiver -d `which` and a client reading the
// stream for `seconds`; returns the server's CPU seconds per stream second.
double measure_server(const char* which, double seconds, double& stream_rate) {
  std::string rate = std::to_string(kClientRate);
  const char* argv[] = {NORVA_TCP_PATH, "-p", "0", "-d", which, "-s", rate.c_str(), nullptr};
  // The port from "... port N to rtl_tcp clients".
  std::string err;
  const std::string marker = " to rtl_tcp clients\n";
  int err_fd = -1;
  const pid_t pid = spawn_emulated(argv, marker, err_fd, err);
  if (pid < 0) return -1;
  char buf[1 << 16];
  std::size_t end = err.find(marker);
  std::size_t start = err.rfind(' ', end - 1) + 1;
  int port = std::stoi(err.substr(start, end - start));

  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return -1;

  auto read_for = [&](double s) {
    std::uint64_t bytes = 0;
    auto until = Clock::now() +
                 std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
    while (Clock::now() < until) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      bytes += static_cast<std::uint64_t>(n);
    }
    return bytes;
  };
  read_for(1.0);  // the stream settles
  double cpu0 = process_cpu_seconds(pid);
  auto t0 = Clock::now();
  std::uint64_t bytes = read_for(seconds);
  double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  double cpu1 = process_cpu_seconds(pid);
  close(fd);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  close(err_fd);
  double stream_seconds = static_cast<double>(bytes) / (2.0 * kClientRate);
  stream_rate = static_cast<double>(bytes) / 2.0 / wall;
  return (cpu1 - cpu0) / stream_seconds;
}

// Resampling from 8 MS/s and 8-bit conversion alone, on this thread.
double measure_dsp(double seconds) {
  const double offered[] = {8e6};
  auto plan = norva::dsp::plan_rates(kClientRate, offered);
  norva::dsp::Resampler resampler(*plan);
  const std::size_t block = 262144;  // one classic library buffer
  std::vector<norva::dsp::Sample> in(block);
  for (std::size_t n = 0; n < block; ++n)
    in[n] = std::polar(0.125f,
                       static_cast<float>(2 * std::numbers::pi * 0.0125 * static_cast<double>(n)));
  std::vector<norva::dsp::Sample> out;
  std::vector<std::uint8_t> bytes(block);
  std::size_t produced = 0;
  double cpu0 = thread_cpu_seconds();
  std::size_t blocks = static_cast<std::size_t>(seconds * 8e6 / block);
  for (std::size_t b = 0; b < blocks; ++b) {
    out.clear();
    resampler.process(in, out);
    norva::dsp::to_u8(out, bytes.data());
    produced += out.size();
  }
  double cpu = thread_cpu_seconds() - cpu0;
  return cpu / (static_cast<double>(produced) / kClientRate);
}

// Passband deviation (dB, largest) and stopband level (dB, highest) of the whole chain for a
// client rate, from tones through it.
void measure_filter(std::uint32_t rate, double& pass_db, double& stop_db) {
  const double offered[] = {8e6};
  auto plan = norva::dsp::plan_rates(rate, offered);
  pass_db = 0;
  stop_db = -300;
  auto level = [&](double f, bool coherent) {
    norva::dsp::Resampler r(*plan);
    const std::size_t n = 1 << 20;
    std::vector<norva::dsp::Sample> in(n), out;
    for (std::size_t k = 0; k < n; ++k)
      in[k] = std::polar(0.5f, static_cast<float>(std::fmod(
                                   2 * std::numbers::pi * f * static_cast<double>(k) / 8e6,
                                   2 * std::numbers::pi)));
    r.process(in, out);
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(out.size() / 4));
    std::complex<double> acc = 0;
    double power = 0;
    for (std::size_t k = 0; k < out.size(); ++k) {
      acc += std::complex<double>(out[k]) *
             std::polar(1.0, -2 * std::numbers::pi * f * static_cast<double>(k) / rate);
      power += std::norm(std::complex<double>(out[k]));
    }
    double m = static_cast<double>(out.size());
    return coherent ? 20 * std::log10(std::abs(acc) / m / 0.5)
                    : 10 * std::log10(power / m / 0.25 + 1e-30);
  };
  for (double x = -norva::dsp::kPassbandFraction; x <= norva::dsp::kPassbandFraction + 1e-9;
       x += norva::dsp::kPassbandFraction / 8)
    pass_db = std::max(pass_db, std::abs(level(x * rate, true)));
  for (double x = norva::dsp::kStopbandFraction; x * rate < 3.9e6; x += 0.0625) {
    stop_db = std::max(stop_db, level(x * rate, false));
    stop_db = std::max(stop_db, level(-x * rate, false));
  }
}

// The server sharing one receiver (8 MS/s) among `clients` clients at `rate` each, their
// channels spread over the band: the server's CPU (cores) and, for each client, the share of
// rate x time it received (the lowest of them).
struct SharingFigures {
  double cores = -1;
  double worst_share = 0;
};

SharingFigures measure_sharing(const char* which, unsigned clients, std::uint32_t rate,
                               double seconds) {
  SharingFigures fig;
  const std::string max = std::to_string(std::max(clients, 8u));
  const char* argv[] = {NORVA_TCP_PATH, "-p",        "0",         "-d",        which,
                        "-f",           "433920000", "--clients", max.c_str(), nullptr};
  std::string err;
  const std::string marker = " to rtl_tcp clients\n";
  int err_fd = -1;
  const pid_t pid = spawn_emulated(argv, marker, err_fd, err);
  if (pid < 0) return fig;
  const std::size_t end = err.find(marker);
  const std::size_t start = err.rfind(' ', end - 1) + 1;
  const int port = std::stoi(err.substr(start, end - start));

  auto command = [](std::uint8_t code, std::uint32_t v) {
    std::array<std::uint8_t, 5> p{code, static_cast<std::uint8_t>(v >> 24),
                                  static_cast<std::uint8_t>(v >> 16),
                                  static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    return p;
  };
  std::vector<int> fds;
  // The outermost channels end 10 kHz inside the band (the receiver's tuning may sit a few Hz
  // off the asked frequency, and a channel outside the band is silence, costing nothing).
  const double edge = 4e6 - rate / 2.0 - 10e3;
  for (unsigned k = 0; k < clients; ++k) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return fig;
    // The first client steers (its channel at the centre); the others spread over the band.
    const double offset =
        k == 0 || clients == 1 ? 0.0 : -edge + 2 * edge * (k - 1) / std::max(1u, clients - 2);
    const auto r = command(0x02, rate);
    const auto f = command(0x01, static_cast<std::uint32_t>(433920000 + std::lround(offset)));
    (void)!write(fd, r.data(), r.size());
    (void)!write(fd, f.data(), f.size());
    fds.push_back(fd);
  }
  std::vector<std::uint64_t> bytes(clients, 0);
  auto read_all = [&](double s, bool count) {
    char buf[1 << 16];
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(s));
    std::vector<pollfd> p(clients);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) break;
      for (unsigned k = 0; k < clients; ++k) p[k] = {fds[k], POLLIN, 0};
      if (poll(p.data(), clients, static_cast<int>(left.count())) <= 0) continue;
      for (unsigned k = 0; k < clients; ++k) {
        if (!(p[k].revents & POLLIN)) continue;
        const ssize_t n = recv(fds[k], buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0 && count) bytes[k] += static_cast<std::uint64_t>(n);
      }
    }
  };
  read_all(1.5, false);  // the channels settle, the queues empty
  const double cpu0 = process_cpu_seconds(pid);
  const auto t0 = Clock::now();
  read_all(seconds, true);
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const double cpu1 = process_cpu_seconds(pid);
  for (int fd : fds) close(fd);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  close(err_fd);
  fig.cores = (cpu1 - cpu0) / wall;
  fig.worst_share = 1e9;
  for (std::uint64_t b : bytes)
    fig.worst_share = std::min(fig.worst_share, static_cast<double>(b) / 2.0 / (rate * wall));
  return fig;
}

// The sharing table: 1, 2, 4 and 8 clients at 2.4 MS/s and 16 at 250 kS/s, beside the goals,
// and the same figures as CSV for the README's picture.
int sharing_table(double seconds, const char* csv_path) {
  usbemu::Testbed bed;
  usbemu::Device& rx = bed.add_device(usbemu::classic_receiver("NVC000000001"));
  usbemu::ClassicBoard& board = rx.classic();
  rx.set_bulk_source(usbemu::signal_source({usbemu::SignalKind::kTone, 100000},
                                           [&board] { return board.signal_conditions(); }));
  struct Row {
    unsigned clients;
    std::uint32_t rate;
    SharingFigures fig;
  };
  std::vector<Row> rows;
  for (auto [n, r] :
       {std::pair{1u, 2400000u}, {2u, 2400000u}, {4u, 2400000u}, {8u, 2400000u}, {16u, 250000u}})
    rows.push_back({n, r, measure_sharing("classic:0", n, r, seconds)});
  const double one = rows[0].fig.cores;
  std::printf("norva-tcp sharing one classic receiver at 8 MS/s (emulated), %.0f s per row\n",
              seconds);
  std::printf("%8s %10s %12s %22s %18s\n", "clients", "rate", "server CPU", "goal", "worst share");
  for (const Row& row : rows) {
    std::string goal = "-";
    if (row.clients == 4) goal = "<= 2.5 x 1 client = " + std::to_string(2.5 * one).substr(0, 5);
    if (row.clients == 8) goal = "<= 0.6 core";
    if (row.clients == 16) goal = "<= 0.3 core";
    std::printf("%8u %10u %12.3f %22s %12.4f (>= 0.99)\n", row.clients, row.rate, row.fig.cores,
                goal.c_str(), row.fig.worst_share);
  }
  std::printf("4 clients / 1 client: %.2f (goal <= 2.5)\n", rows[2].fig.cores / one);
  if (csv_path) {
    std::FILE* f = std::fopen(csv_path, "w");
    if (!f) return 1;
    std::fprintf(f, "clients,rate,server_cores,worst_share\n");
    for (const Row& row : rows)
      std::fprintf(f, "%u,%u,%.4f,%.4f\n", row.clients, row.rate, row.fig.cores,
                   row.fig.worst_share);
    std::fclose(f);
    std::printf("written: %s\n", csv_path);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--receive-only") return receive_only(argv[2]);
  if (argc >= 2 && std::string(argv[1]) == "--sharing")
    return sharing_table(argc > 2 ? std::atof(argv[2]) : 5.0, argc > 3 ? argv[3] : nullptr);
  double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  std::printf("norva-tcp: CPU seconds of the server per second of client stream at %.1f MS/s\n",
              kClientRate / 1e6);
  std::printf("%-34s %10s %10s %14s\n", "", "measured", "goal", "stream MS/s");
  // Each kind: the server, then the same receiver streamed with nothing done to the samples,
  // then the difference, the server's own work per client.
  auto report = [&](const char* kind, const char* which) {
    double rate = 0;
    const double server = measure_server(which, seconds, rate);
    const double receiving = measure_receiving(which, seconds);
    std::printf("%-34s %10.3f %10.3f %14.3f\n", (std::string("server, ") + kind).c_str(), server,
                kGoal, rate / 1e6);
    std::printf("%-34s %10.3f\n", "  of which receiving alone", receiving);
    std::printf("%-34s %10.3f %10.3f\n", "  server's own work", server - receiving, kGoal);
  };
  {
    usbemu::Testbed bed;
    usbemu::Device& rx = bed.add_device(usbemu::classic_receiver("NVC000000001"));
    usbemu::ClassicBoard& board = rx.classic();
    rx.set_bulk_source(usbemu::signal_source({usbemu::SignalKind::kTone, 100000},
                                             [&board] { return board.signal_conditions(); }));
    report("classic receiver (8 MS/s)", "classic:0");
  }
  {
    usbemu::Testbed bed;
    usbemu::Device& rx = bed.add_device(usbemu::kestrel_receiver("NVK000000001"));
    usbemu::KestrelBoard& board = rx.kestrel();
    rx.set_bulk_source(board.samples(usbemu::signal_source(
        {usbemu::SignalKind::kTone, 100000}, [&board] { return board.signal_conditions(); })));
    report("kestrel receiver (8 MS/s)", "kestrel:0");
  }
  std::printf("%-34s %10.3f %10.3f\n", "resampling + 8-bit alone", measure_dsp(seconds), kGoal);
  std::printf("\nanti-alias filter, tones through the whole chain from 8 MS/s\n");
  std::printf("%12s %26s %30s\n", "client rate", "passband |dev| (0.4 x rate)",
              "stopband level (>= 0.5 x rate)");
  for (std::uint32_t r :
       {225001u, 250000u, 300001u, 1000003u, 1024000u, 1310720u, 2048000u, 2400000u, 3200000u}) {
    double pass = 0, stop = 0;
    measure_filter(r, pass, stop);
    std::printf("%12u %20.3f dB %24.1f dB\n", r, pass, stop);
  }
  std::printf("%12s %20s %27s\n", "required", "<= 0.5 dB", "<= -60 dB");
  return 0;
}
