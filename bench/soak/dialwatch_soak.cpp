// dialwatch soak: feeds dialwatch one hour (by default) of mixed audio as fast as it takes
// it — DTMF sequences, steady tones, noise, silence, gaps in the sample count, squelch changes
// and retunes — and checks that every line it writes is one valid JSON object, while its
// resident memory is sampled once a second. Prints the figures at the end; a program, not a
// test.
//
// usage: dialwatch_soak [audio seconds (default 3600)]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio_frames.h"
#include "json_check.h"
#include "signal_gen.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kRate = 48000.0;

long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long v = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> v;
      return v;
    }
    status.ignore(1 << 12, '\n');
  }
  return 0;
}

// Retries after EINTR and after short writes. Returns false on an error or a zero-byte write; with
// SIGPIPE ignored, a closed reader shows up here as a failed write instead of killing this
// process.
bool write_all(int fd, const testaudio::Bytes& b) {
  std::size_t at = 0;
  while (at < b.size()) {
    const ssize_t n = ::write(fd, b.data() + at, b.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

// A whole number below `n`, as a double.
double pick(std::mt19937& rng, unsigned n) { return static_cast<double>(rng() % n); }

// One ten-second piece of the programme, chosen at random.
testaudio::Samples piece(std::mt19937& rng, testaudio::Bytes& commands) {
  // 48000 × 10 = 480000 samples. Only the noise case uses all of them: tones run 1 to 4 s, silence
  // 5 s, the retune noise 2.5 s and the two tones 1 s.
  const std::size_t n = static_cast<std::size_t>(kRate) * 10;
  testaudio::Samples s;
  switch (rng() % 6) {
    case 0: {  // a DTMF sequence
      static const char kKeys[] = "123A456B789C*0#D";
      // Zero-initialised, so the eight random keys are always followed by a terminator.
      char keys[9] = {};
      for (int i = 0; i < 8; ++i) keys[i] = kKeys[rng() % 16];
      s = testaudio::dtmf_sequence(keys, -6.0 - static_cast<double>(rng() % 30), kRate, 1200,
                                   2 + rng() % 4, 2 + rng() % 4);
      break;
    }
    case 1:  // a steady tone
      s = testaudio::sine(300.0 + pick(rng, 2700), 0.05 + pick(rng, 50) / 100.0, kRate,
                          static_cast<std::size_t>(kRate) * (1 + rng() % 4));
      break;
    case 2: s = testaudio::noise(0.01 + pick(rng, 90) / 100.0, n, rng()); break;
    case 3: s = testaudio::silence(n / 2); break;
    case 4:
      // The retune command is queued in `commands` ahead of the audio of this piece, with a
      // frequency from 100000000 to 499999999.
      testaudio::append_command(commands, "{\"type\":\"retune\",\"freq_hz\":" +
                                              std::to_string(100000000 + rng() % 400000000) + "}");
      s = testaudio::noise(0.001, n / 4, rng());
      break;
    default:
      testaudio::append_command(commands, std::string("{\"type\":\"squelch\",\"open\":") +
                                              ((rng() & 1) ? "true" : "false") + "}");
      s = testaudio::two_tones(697.0, 1477.0, 0.2, kRate, n / 10);
      break;
  }
  // Mixed with a little noise, so no two pieces are alike.
  const testaudio::Samples hiss = testaudio::noise(0.002, s.size(), rng());
  for (std::size_t i = 0; i < s.size(); ++i) s[i] += hiss[i];
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const double audio_seconds = argc > 1 ? std::atof(argv[1]) : 3600.0;
  std::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2];
  // O_CLOEXEC keeps the raw pipe ends out of the child; only the dup2'd copies on stdin and stdout
  // survive the spawn.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return 1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  char path[] = DIALWATCH_PATH;
  char* args[] = {path, nullptr};
  pid_t pid = -1;
  // posix_spawn does no PATH search, so DIALWATCH_PATH must name the binary's path.
  if (::posix_spawn(&pid, path, &fa, nullptr, args, environ) != 0) return 1;
  ::close(in[0]);
  ::close(out[1]);

  std::map<std::string, std::uint64_t> by_type;
  std::uint64_t lines = 0, invalid = 0;
  // `lines`, `invalid` and `by_type` are touched only by this thread until it is joined, so they
  // need no lock.
  std::thread reader([&] {
    std::string pending;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pending.append(buf, static_cast<std::size_t>(n));
      std::size_t at = 0;
      // Each complete line is checked in turn; `at` moves past its line feed, and any unfinished
      // tail stays in `pending` for the next read.
      for (std::size_t lf; (lf = pending.find('\n', at)) != std::string::npos; at = lf + 1) {
        const std::string_view line(pending.data() + at, lf - at);
        ++lines;
        if (!fuzzcheck::JsonCheck::is_one_value(line)) {
          ++invalid;
          continue;
        }
        // Counts the value of the first "type":"..." in the line. For example, {"type":"dtmf",...}
        // adds one to by_type["dtmf"].
        const std::size_t t = line.find("\"type\":\"");
        if (t != std::string_view::npos) {
          const std::size_t e = line.find('"', t + 8);
          ++by_type[std::string(line.substr(t + 8, e - t - 8))];
        }
      }
      pending.erase(0, at);
    }
    if (!pending.empty()) ++invalid;  // a last line without its line feed
  });

  std::vector<long> rss;
  std::atomic<bool> sampling{true};
  // Advancing `next` by whole seconds keeps the samples one second apart even when reading the
  // status file takes time.
  std::thread sampler([&] {
    auto next = Clock::now();
    while (sampling.load()) {
      // After dialwatch exits this records 0, which the summary below skips.
      rss.push_back(rss_kib(pid));
      next += std::chrono::seconds(1);
      std::this_thread::sleep_until(next);
    }
  });

  const auto start = Clock::now();
  // A fixed seed gives the same programme on every run.
  std::mt19937 rng(2024);
  testaudio::Bytes head;
  testaudio::append_command(
      head, R"({"type":"start","rate":48000,"freq_hz":145500000,"modulation":"FM"})");
  write_all(in[1], head);
  std::uint64_t sent = 0;
  std::uint64_t gaps = 0;
  std::uint64_t next_sequence = 0;
  // The default of 3600 s means 172800000 samples. `sent` counts generated samples, not the ones a
  // gap skips over.
  while (static_cast<double>(sent) < audio_seconds * kRate) {
    testaudio::Bytes bytes;
    const testaudio::Samples s = piece(rng, bytes);
    // `next_sequence` carries the sample count across pieces, so consecutive pieces continue one
    // stream. A skip moves it ahead by 1 to 48000 samples.
    testaudio::AudioStream audio(bytes, 4800, next_sequence);
    if (rng() % 10 == 0) {  // a gap: the host lost some samples
      audio.skip(1 + rng() % 48000);
      ++gaps;
    }
    audio.send(s);
    next_sequence = audio.next();
    sent += s.size();
    // Stops feeding once dialwatch no longer accepts input.
    if (!write_all(in[1], bytes)) break;
  }
  ::close(in[1]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  // Sampling stops only after the process has been reaped, so the last samples may read 0.
  sampling.store(false);
  sampler.join();
  reader.join();

  // With no usable samples, the line reports 1099511627776 .. 0.
  long lo = 1L << 40, hi = 0;
  // Leaves out the first five samples as warm-up and the last one, which may have been taken as
  // the process exited.
  for (std::size_t i = std::min<std::size_t>(rss.size(), 5); i + 1 < rss.size(); ++i) {
    if (rss[i] == 0) continue;
    lo = std::min(lo, rss[i]);
    hi = std::max(hi, rss[i]);
  }
  const double audio = static_cast<double>(sent) / kRate;
  std::printf("dialwatch soak\n");
  std::printf("audio                    %.0f s (%.2f h) at 48000 S/s, %llu gaps\n", audio,
              audio / 3600.0, static_cast<unsigned long long>(gaps));
  std::printf("wall time                %.1f s (%.0f x real time)\n", wall, audio / wall);
  std::printf("lines                    %llu, invalid JSON %llu\n",
              static_cast<unsigned long long>(lines), static_cast<unsigned long long>(invalid));
  for (const auto& [type, count] : by_type) {
    std::printf("  %-22s %llu\n", type.c_str(), static_cast<unsigned long long>(count));
  }
  std::printf("resident memory          %ld .. %ld KiB (%zu samples)\n", lo, hi, rss.size());
  // A death by signal is shown as 128 plus the signal number.
  const int status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  std::printf("exit status              %d\n", status);
  // Passing also needs at least one line, so a silent dialwatch fails.
  const bool ok = status == 0 && invalid == 0 && lines > 0;
  std::printf("%s\n", ok ? "soak passed" : "SOAK FAILED");
  return ok ? 0 : 1;
}
