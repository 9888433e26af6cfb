/*
 * Runs netrelay as a child process with pipes on its stdin, stdout and stderr, so tests can drive
 * it. send writes input, and next_frame, next_json, peek_header and expect_eof parse stdout as
 * 8-byte headers ('M', 'S', a kind of 'J' or 'I', a zero byte, then a 32-bit little-endian length)
 * followed by payloads. Bytes read ahead are kept in buf_ between calls, so all the readers share
 * one position in the output. wait_exit reaps the child through a pidfd, and stderr_text drains
 * its error output. The expected info records for the two tuner families are built here too.
 */
#include "netrelay_process.h"

#include "program_launch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>

// The test's own environment, which the child inherits apart from the entries overridden below.
extern char** environ;

namespace netrelay_test {

namespace {

// Every end is close-on-exec. The dup2 actions give the child fds 0 to 2 without that flag, so no
// other pipe end survives into netrelay.
void make_pipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
}

}  // namespace

NetrelayProcess::NetrelayProcess(Start how, std::vector<std::string> environment) {
  // The handler is process-wide and stays set for the rest of the test run.
  std::signal(SIGPIPE, SIG_IGN);  // a write to an ended netrelay must fail, not kill the test
  int in[2], out[2], err[2];
  make_pipe(in);
  make_pipe(out);
  make_pipe(err);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // O_NONBLOCK belongs to the open pipe, which the child shares after dup2, so netrelay sees its
  // stdin and stdout as non-blocking.
  if (how == Start::NonBlockingPipes) {
    ::fcntl(in[0], F_SETFL, O_NONBLOCK);
    ::fcntl(out[1], F_SETFL, O_NONBLOCK);
  }
  if (how == Start::SmallOutputPipe && ::fcntl(out[1], F_SETPIPE_SZ, int{kSmallPipe}) < 0) {
    throw std::runtime_error("cannot shrink the output pipe");
  }
  if (how != Start::NoStdin) {
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  } else {
    // NoStdin starts netrelay with no descriptor 0 at all.
    posix_spawn_file_actions_addclose(&actions, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // When programs are emulated, the extra environment goes to program_command and is not merged
  // into the child's environment below.
  std::vector<std::string> command = norva_test::program_command(
      {NETRELAY_PATH}, norva_test::kProgramsEmulated ? environment : std::vector<std::string>{});
  if (norva_test::kProgramsEmulated) environment.clear();
  std::vector<char*> argv = norva_test::argv_of(command);
  std::vector<char*> env;
  // Inherited entries are kept unless an added entry has the same name, meaning the text before
  // '='. For example, an added "A=2" drops an inherited "A=1". Added entries go last.
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const auto same_name = [&](const std::string& added) {
      const std::size_t eq = added.find('=');
      return entry.substr(0, entry.find('=')) == std::string_view(added).substr(0, eq);
    };
    bool replaced = false;
    for (const std::string& added : environment) replaced = replaced || same_name(added);
    if (!replaced) env.push_back(*e);
  }
  // These pointers point into `environment`, which outlives the posix_spawn call.
  for (std::string& e : environment) env.push_back(e.data());
  env.push_back(nullptr);
  // argv[0] is used as a path; posix_spawn does not search PATH.
  const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // Only the parent's ends are kept. Closing its copies of the child's ends just above is what
  // lets out_ reach end of file when netrelay exits, and lets a write to in_ fail with EPIPE
  // instead of blocking.
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  if (rc != 0) throw std::runtime_error("cannot start " + command.front());
  // The pidfd lets wait_exit wait for the exit with a timeout through poll.
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

NetrelayProcess::~NetrelayProcess() {
  // A child that was never reaped is killed and reaped here, so no process outlives the test
  // object.
  if (!exited_) {
    ::kill(pid_, SIGKILL);
    int st;
    ::waitpid(pid_, &st, 0);
  }
  for (int fd : {in_, out_, err_, pidfd_}) {
    if (fd >= 0) ::close(fd);
  }
}

// Retries partial writes and EINTR. Any other failure records a test failure and drops the rest of
// the bytes.
void NetrelayProcess::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(in_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ADD_FAILURE() << "write to netrelay's input failed: " << std::strerror(errno);
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Closing the write end is netrelay's end of input.
void NetrelayProcess::close_stdin() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

void NetrelayProcess::close_stdout() {
  if (out_ >= 0) ::close(out_);
  out_ = -1;
}

// Waits until the deadline for output and appends one read's worth to buf_. It returns false on
// timeout, poll failure or end of file, and end of file sets eof_, so every later call returns
// false at once.
bool NetrelayProcess::fill(std::chrono::steady_clock::time_point deadline) {
  if (eof_ || out_ < 0) return false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{out_, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char chunk[65536 + 8];
    const ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    buf_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

// Returns nullopt on timeout and leaves the partial bytes in buf_ for a later call. A bad header
// is reported and left unconsumed. In the length, bytes 10 00 00 00 give 16.
std::optional<Frame> NetrelayProcess::next_frame(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (buf_.size() < 8) {
    if (!fill(deadline)) {
      if (eof_ && !buf_.empty()) ADD_FAILURE() << "output ends inside a frame header";
      return std::nullopt;
    }
  }
  const auto* h = reinterpret_cast<const unsigned char*>(buf_.data());
  if (h[0] != 'M' || h[1] != 'S' || (h[2] != 'J' && h[2] != 'I') || h[3] != 0) {
    ADD_FAILURE() << "malformed frame header";
    return std::nullopt;
  }
  const std::uint8_t kind = h[2];
  const std::size_t len = std::size_t{h[4]} | (std::size_t{h[5]} << 8) | (std::size_t{h[6]} << 16) |
                          (std::size_t{h[7]} << 24);
  // fill() may move the buffer: nothing below uses h.
  while (buf_.size() < 8 + len) {
    if (!fill(deadline)) {
      if (eof_) ADD_FAILURE() << "output ends inside a frame of " << len << " bytes";
      return std::nullopt;
    }
  }
  Frame f{kind, buf_.substr(8, len)};
  // Only this frame is removed; bytes of any following frames stay buffered.
  buf_.erase(0, 8 + len);
  return f;
}

// Checks no magic bytes and consumes nothing. The last field counts all buffered bytes after the
// header, which can include later frames.
std::optional<NetrelayProcess::Header> NetrelayProcess::peek_header(
    std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (buf_.size() < 8) {
    if (!fill(deadline)) return std::nullopt;
  }
  const auto* h = reinterpret_cast<const unsigned char*>(buf_.data());
  const std::size_t len = std::size_t{h[4]} | (std::size_t{h[5]} << 8) | (std::size_t{h[6]} << 16) |
                          (std::size_t{h[7]} << 24);
  return Header{h[2], len, buf_.size() - 8};
}

std::optional<Frame> NetrelayProcess::next_json(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A deadline that has already passed still returns frames that are fully buffered, because
    // fill is then skipped only when more bytes are needed.
    auto f = next_frame(left.count() > 0 ? left : 0ms);
    if (!f || f->kind == 'J') return f;
  }
}

// True only if stdout has ended before the deadline and no unread byte is left in buf_.
bool NetrelayProcess::expect_eof(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (buf_.empty() && fill(deadline)) {
  }
  return buf_.empty() && eof_;
}

// Waits for the pidfd to become readable, then reaps the child. It returns -1 on timeout. A kill
// by a signal is reported as 128 plus the signal number, so SIGKILL gives 137. The status is
// cached for repeated calls.
int NetrelayProcess::wait_exit(std::chrono::milliseconds limit) {
  if (exited_) return status_;
  pollfd p{pidfd_, POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return -1;
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return -1;
    break;
  }
  int st = 0;
  if (::waitpid(pid_, &st, 0) != pid_) return -1;
  exited_ = true;
  status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return status_;
}

// After the exit, it waits up to a second for each chunk; while netrelay runs, it takes only what
// is already in the pipe.
std::string NetrelayProcess::stderr_text() {
  std::string text;
  char chunk[4096];
  for (;;) {
    pollfd p{err_, POLLIN, 0};
    if (::poll(&p, 1, exited_ ? 1000 : 0) <= 0) break;
    const ssize_t n = ::read(err_, chunk, sizeof chunk);
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return text;
}

namespace {

// The rate list that both info builders share.
constexpr std::string_view kRates =
    "\"rates\":[3200000,2880000,2560000,2400000,2048000,1920000,1440000,1024000,250000]";

}  // namespace

std::string info_r820t(std::string_view name, std::string_view address) {
  std::string r = "{\"t\":\"info\",\"name\":\"rtl_tcp \xC2\xB7 ";
  r += name;
  r += " @ ";
  r += address;
  r += "\",";
  r += kRates;
  r += ",\"gains\":[\"0.0 dB\",\"0.9 dB\",\"1.4 dB\",\"2.7 dB\",\"3.7 dB\",\"7.7 dB\","
       "\"8.7 dB\",\"12.5 dB\",\"14.4 dB\",\"15.7 dB\",\"16.6 dB\",\"19.7 dB\",\"20.7 dB\","
       "\"22.9 dB\",\"25.4 dB\",\"28.0 dB\",\"29.7 dB\",\"32.8 dB\",\"33.8 dB\",\"36.4 dB\","
       "\"37.2 dB\",\"38.6 dB\",\"40.2 dB\",\"42.1 dB\",\"43.4 dB\",\"43.9 dB\",\"44.5 dB\","
       "\"48.0 dB\",\"49.6 dB\"],";
  // The tuner name selects only the frequency range. R820T and any unlisted name get the last
  // range.
  if (name == "FC0012") {
    r += "\"range\":[22000000,948600000]";
  } else if (name == "FC0013") {
    r += "\"range\":[22000000,1100000000]";
  } else if (name == "FC2580") {
    r += "\"range\":[146000000,924000000]";
  } else {
    r += "\"range\":[24000000,1766000000]";
  }
  r += ",\"dc_spike\":true}";
  return r;
}

std::string info_e4000(std::string_view address) {
  std::string r = "{\"t\":\"info\",\"name\":\"rtl_tcp \xC2\xB7 E4000 @ ";
  r += address;
  r += "\",";
  r += kRates;
  r += ",\"gains\":[\"-1.0 dB\",\"1.5 dB\",\"4.0 dB\",\"6.5 dB\",\"9.0 dB\",\"11.5 dB\","
       "\"14.0 dB\",\"16.5 dB\",\"19.0 dB\",\"21.5 dB\",\"24.0 dB\",\"29.0 dB\",\"34.0 dB\","
       "\"42.0 dB\"],\"range\":[52000000,2200000000],\"dc_spike\":true}";
  return r;
}

}  // namespace netrelay_test
