/*
 * Starts a program with standard input on /dev/null and standard output and error on pipes (or
 * error on a raw pseudo-terminal), and gathers both streams into strings while it runs. Every wait
 * method loops over pump, which does one poll of the open descriptors bounded by one shared
 * deadline and closes each descriptor at its end. The loops therefore stop on the text they want,
 * at end of stream, or on time. wait_exit drains both streams before reaping, and the destructor
 * kills and reaps a program still running.
 */
#include "tool_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace tooltest {

namespace {

using Clock = std::chrono::steady_clock;

// poll's timeout for the deadline, clamped to 0 once it has passed, since a negative timeout would
// make poll block without limit.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

Process::Process(const std::vector<std::string>& argv, const Options& options) {
  int out[2], err[2];
  // Both ends close on exec; the child keeps only the copies placed on descriptors 1 and 2, which
  // dup2 gives without FD_CLOEXEC.
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::string terminal;
  if (options.stderr_terminal) {
    // err[0] becomes the master side that pump reads, err[1] the slave side the child writes.
    err[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (err[0] < 0 || grantpt(err[0]) != 0 || unlockpt(err[0]) != 0) {
      throw std::runtime_error("pseudo-terminal");
    }
    terminal = ptsname(err[0]);
    err[1] = open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode{};
    if (err[1] < 0 || tcgetattr(err[1], &mode) != 0) throw std::runtime_error("pseudo-terminal");
    cfmakeraw(&mode);  // the text as written: no CR before each LF
    tcsetattr(err[1], TCSANOW, &mode);
  } else if (pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input from /dev/null, so a tool that reads it sees end of file at once and never
  // waits on the test.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // The program gets its own process group, so a signal meant for it is not a terminal's.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Group 0 makes a new process group whose id is the child's pid.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  // The child starts with no signals blocked, whatever the calling thread blocks.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int rc = posix_spawn(&pid_, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent drops its write ends; otherwise standard output would never reach end of file when
  // the child exits.
  close(out[1]);
  close(err[1]);
  out_fd_ = out[0];
  err_fd_ = err[0];
  if (rc != 0) {
    pid_ = -1;
    // posix_spawn returns the error number itself rather than setting errno.
    throw std::runtime_error(std::string("cannot start ") + argv[0] + ": " + std::strerror(rc));
  }
}

Process::~Process() {
  // Only a program that wait_exit has not reaped is killed, so a pid reused after reaping is never
  // signalled.
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

bool Process::pump(Clock::time_point deadline, bool skip_out) {
  pollfd fds[2];
  int n = 0;
  if (out_fd_ >= 0 && !skip_out) fds[n++] = {out_fd_, POLLIN, 0};
  if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
  if (n == 0) return false;
  // A timeout or poll error reads nothing and returns true; the callers' loops recheck the clock.
  if (poll(fds, static_cast<nfds_t>(n), remaining_ms(deadline)) <= 0) return true;
  for (int i = 0; i < n; ++i) {
    if (fds[i].revents == 0) continue;
    char buf[65536];
    const ssize_t got = read(fds[i].fd, buf, sizeof buf);
    const bool is_out = fds[i].fd == out_fd_;
    if (got > 0) {
      (is_out ? out_ : err_).append(buf, static_cast<size_t>(got));
    } else {
      // The end of a pipe, or of a pseudo-terminal (EIO once the program's side is closed).
      close(fds[i].fd);
      (is_out ? out_fd_ : err_fd_) = -1;
    }
  }
  return true;
}

bool Process::read_out_at_least(size_t bytes, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (out_.size() < bytes && out_fd_ >= 0 && Clock::now() < deadline) pump(deadline);
  // Decided by the bytes held, so this is true even when the stream ended after delivering them.
  return out_.size() >= bytes;
}

bool Process::wait_err_contains(const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  // The whole of err_ is searched each round, so text split across two reads is still found.
  while (err_.find(text) == std::string::npos && err_fd_ >= 0 && Clock::now() < deadline) {
    pump(deadline);
  }
  return err_.find(text) != std::string::npos;
}

bool Process::wait_err_leaving_out_unread(const std::function<bool(const std::string&)>& holds,
                                          std::chrono::milliseconds limit) {
  // With skip_out set, standard output is never read, so its pipe fills and the program blocks
  // writing it while standard error is still drained.
  const auto deadline = Clock::now() + limit;
  while (!holds(err_) && err_fd_ >= 0 && Clock::now() < deadline) pump(deadline, true);
  return holds(err_);
}

void Process::signal(int sig) {
  if (pid_ > 0 && !exited_) kill(pid_, sig);
}

int Process::wait_exit(std::chrono::milliseconds limit) {
  // Both streams are drained first, until each has ended or the deadline passes.
  const auto deadline = Clock::now() + limit;
  while ((out_fd_ >= 0 || err_fd_ >= 0) && Clock::now() < deadline) pump(deadline);
  if (exited_) return status_;
  // The pipes are closed; the exit follows, but wait for it bounded (pidfd).
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    poll(&p, 1, remaining_ms(deadline));
    close(pidfd);
  }
  int status = 0;
  // -1 when the program has not ended by the deadline; it stays unreaped for the destructor to
  // kill.
  if (waitpid(pid_, &status, WNOHANG) != pid_) return -1;
  exited_ = true;
  // Example: a program killed by SIGKILL (9) gives 137.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return status_;
}

RunResult run(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  Process p(argv);
  RunResult r;
  r.status = p.wait_exit(limit);
  r.out = p.out();
  r.err = p.err();
  return r;
}

}  // namespace tooltest
