/*
 * Runs dialwatch frame streams for the tests, either through an in-process Decoder or through the
 * real program, and builds the expected JSON record lines. decode_in_process reads the stream as a
 * kind byte, a four-byte little-endian length and a payload, feeds each whole frame to a Decoder
 * writing into a StringSink, then calls finish. run_dialwatch starts the program with two pipes
 * and uses one poll loop under a single deadline to write its standard input and drain its
 * standard output. It then waits for the program's exit through a pidfd within the same deadline.
 * Both paths end in split_lines, so their results compare line for line. The line builders insert
 * their text arguments unquoted, so callers must pass text that is already JSON-escaped.
 */
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

#include "decoder/decoder.h"
#include "decoder/records.h"
#include "program_launch.h"

extern char** environ;

namespace dwtest {

// Splits on LF and drops the LF. A last piece with no LF gets "<no line feed>" appended, so a
// missing final newline shows up in any line comparison. "a\n\nb" gives {"a", "", "b<no line
// feed>"}, and empty text gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(at) + "<no line feed>");
      break;
    }
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return lines;
}

std::vector<std::string> decode_in_process(const testaudio::Bytes& stream) {
  dialwatch::StringSink sink;
  dialwatch::Decoder decoder(sink);
  std::size_t at = 0;
  // Each frame has a five-byte header. A trailing header shorter than five bytes, or a payload cut
  // short, ends the loop and the rest is ignored.
  while (stream.size() - at >= 5) {
    const std::uint8_t kind = stream[at];
    const std::uint32_t len = static_cast<std::uint32_t>(stream[at + 1]) |
                              (static_cast<std::uint32_t>(stream[at + 2]) << 8) |
                              (static_cast<std::uint32_t>(stream[at + 3]) << 16) |
                              (static_cast<std::uint32_t>(stream[at + 4]) << 24);
    // Comparing the remaining bytes with len, instead of adding at + 5 + len, cannot overflow. For
    // {'A', 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3}, len is 4294967295 while 3 bytes remain, so the loop
    // stops.
    if (stream.size() - at - 5 < len) break;
    decoder.handle_frame(kind, std::span<const std::uint8_t>(stream.data() + at + 5, len));
    at += 5 + len;
  }
  // finish runs even after a truncated stream, so open sequences or tones are still reported.
  decoder.finish();
  return split_lines(sink.text());
}

ProgramResult run_dialwatch(const testaudio::Bytes& stream, int timeout_ms,
                            bool close_stdout_early) {
  ProgramResult result;
  int in_pipe[2];
  int out_pipe[2];
  // O_CLOEXEC keeps the parent's ends out of the child. The dup2 file actions give the child plain
  // copies on its stdin and stdout. On failure, the default result with exit_status -1 is
  // returned.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) return result;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  std::vector<std::string> command = norva_test::program_command({DIALWATCH_PATH});
  std::vector<char*> argv = norva_test::argv_of(command);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends. Otherwise reading out_pipe would never see end of file,
  // because the parent would still hold a write end.
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    return result;
  }
  // With a non-blocking write, a full input pipe cannot stall the loop while the child waits for
  // its own output to be drained.
  fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
  int in_fd = in_pipe[1];
  int out_fd = out_pipe[0];
  if (close_stdout_early) {
    // Closing the only read end makes the program's later writes to standard output fail.
    close(out_fd);
    out_fd = -1;
  }
  // The test process must survive writing into a pipe the program has closed.
  std::signal(SIGPIPE, SIG_IGN);

  std::size_t written = 0;
  // With nothing to send, standard input is closed at once, so the program sees end of input
  // immediately.
  if (stream.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  // A single deadline bounds the I/O loop and the exit wait together.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[65536];
  while (in_fd >= 0 || out_fd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      result.timed_out = true;
      break;
    }
    pollfd fds[2];
    nfds_t nfds = 0;
    if (in_fd >= 0) fds[nfds++] = {in_fd, POLLOUT, 0};
    if (out_fd >= 0) fds[nfds++] = {out_fd, POLLIN, 0};
    // An EINTR from poll just goes round again with a recomputed timeout; any other poll error
    // stops the loop.
    if (poll(fds, nfds, static_cast<int>(left)) < 0 && errno != EINTR) break;
    for (nfds_t i = 0; i < nfds; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd) {
        // The write takes whatever the pipe accepts and keeps the offset in written. Reaching the
        // end of the stream closes the fd, which gives the program its end of input.
        const ssize_t n = write(in_fd, stream.data() + written, stream.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == stream.size()) {
          close(in_fd);
          in_fd = -1;
        }
      } else {
        const ssize_t n = read(out_fd, buf, sizeof buf);
        if (n > 0) {
          result.out.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
          close(out_fd);
          out_fd = -1;
        }
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  if (out_fd >= 0) close(out_fd);
  int status = 0;
  // On timeout the program is killed and reaped, and exit_status stays -1.
  if (result.timed_out) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return result;
  }
  // Output closed: the program is ending. Wait for its exit through a process descriptor,
  // within what is left of the bound.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
  bool exited = true;
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    int n;
    do {
      // The remaining time is clamped at zero, so an expired deadline becomes a single
      // non-blocking check.
      n = poll(&p, 1, static_cast<int>(std::max<long long>(left, 0)));
    } while (n < 0 && errno == EINTR);
    exited = n > 0;
    close(pidfd);
  }
  if (!exited) {
    result.timed_out = true;
    kill(pid, SIGKILL);
  }
  waitpid(pid, &status, 0);
  if (result.timed_out) return result;
  // exit_status is set only for a normal exit; death by a signal leaves it at -1.
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  return result;
}

std::string log_line(const std::string& text) {
  return "{\"type\":\"log\",\"text\":\"" + text + "\"}";
}

std::string status_line(const std::string& text) {
  return "{\"type\":\"status\",\"text\":\"" + text + "\"}";
}

std::string dtmf_row(char digit, int low_hz, int high_hz, const std::string& level_db) {
  return std::string("{\"type\":\"row\",\"table\":\"dtmf\",\"cols\":{\"digit\":\"") + digit +
         "\",\"low_hz\":" + std::to_string(low_hz) + ",\"high_hz\":" + std::to_string(high_hz) +
         ",\"level_db\":" + level_db + "}}";
}

// count is digits.size(), the number of characters in digits.
std::string sequence_message(const std::string& digits) {
  return "{\"type\":\"message\",\"text\":\"DTMF " + digits + "\",\"fields\":{\"digits\":\"" +
         digits + "\",\"count\":" + std::to_string(digits.size()) + "}}";
}

// duration_1 goes into the message text and duration_2 into the fields, so each can be written
// with its own number of decimals, such as "1.0" and "1.00".
std::string tone_message(const std::string& word, int freq_hz, const std::string& duration_1,
                         const std::string& duration_2) {
  return "{\"type\":\"message\",\"text\":\"" + word + " " + std::to_string(freq_hz) + " Hz, " +
         duration_1 + " s\",\"fields\":{\"freq_hz\":" + std::to_string(freq_hz) +
         ",\"duration_s\":" + duration_2 + "}}";
}

std::string tone_row(int freq_hz, const std::string& duration_2, const std::string& level_db) {
  return "{\"type\":\"row\",\"table\":\"tones\",\"cols\":{\"freq_hz\":" + std::to_string(freq_hz) +
         ",\"duration_s\":" + duration_2 + ",\"level_db\":" + level_db + "}}";
}

// Builds the whole status record from the same separators and words that periodic_status_text is
// tested against in format_test.
std::string status_en(int level_db, bool open, unsigned sequences, unsigned tones) {
  return status_line("level " + std::to_string(level_db) + " dB \xC2\xB7 squelch " +
                     (open ? "open" : "closed") + " \xC2\xB7 " + std::to_string(sequences) +
                     " DTMF sequences \xC2\xB7 " + std::to_string(tones) + " tones");
}

std::string status_de(int level_db, bool open, unsigned sequences, unsigned tones) {
  return status_line("Pegel " + std::to_string(level_db) + " dB \xC2\xB7 Rauschsperre " +
                     (open ? "offen" : "zu") + " \xC2\xB7 " + std::to_string(sequences) +
                     " DTMF-Folgen \xC2\xB7 " + std::to_string(tones) + " T\xC3\xB6ne");
}

}  // namespace dwtest
