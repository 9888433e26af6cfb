// Runs the built netrelay as a host does: a child process with pipes on its standard input,
// output and error. Every wait is bounded; nothing sleeps.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace netrelay_test {

using namespace std::chrono_literals;

struct Frame {
  std::uint8_t kind = 0;  // 'J' or 'I'
  std::string payload;
};

class NetrelayProcess {
 public:
  enum class Start { Normal, NoStdin, NonBlockingPipes, SmallOutputPipe };
  // NoStdin: the program starts without any standard input handle. NonBlockingPipes: its
  // standard input and output are pipes in non-blocking mode. SmallOutputPipe: its output
  // pipe holds only kSmallPipe bytes, so a larger frame can be caught half written.
  // `environment` entries (NAME=value) are added to the program's environment.
  explicit NetrelayProcess(Start how = Start::Normal, std::vector<std::string> environment = {});
  static constexpr std::size_t kSmallPipe = 4096;
  ~NetrelayProcess();
  NetrelayProcess(const NetrelayProcess&) = delete;
  NetrelayProcess& operator=(const NetrelayProcess&) = delete;

  // Writes raw bytes / one line (a line feed is appended) to netrelay's standard input.
  void send(std::string_view bytes);
  void line(std::string_view text) { send(std::string(text) + "\n"); }
  void close_stdin();
  void close_stdout();  // the host stops reading

  // The next whole frame; nullopt on end of output or time-out (see eof()). A malformed
  // header fails the test.
  std::optional<Frame> next_frame(std::chrono::milliseconds limit = 10s);
  // The header of the next frame without taking it: its kind and payload length. Whatever
  // of the frame has arrived stays buffered for next_frame; `buffered` tells how much.
  struct Header {
    std::uint8_t kind;
    std::size_t length;
    std::size_t buffered;
  };
  std::optional<Header> peek_header(std::chrono::milliseconds limit = 10s);
  // Skips I/Q frames and gives the next JSON frame.
  std::optional<Frame> next_json(std::chrono::milliseconds limit = 10s);
  // True when standard output ends with no further byte within `limit`.
  bool expect_eof(std::chrono::milliseconds limit = 10s);
  bool eof() const { return eof_; }

  // Exit status (128 + signal number for a signal), or -1 when it has not ended in time.
  int wait_exit(std::chrono::milliseconds limit = 10s);
  std::string stderr_text();  // everything written to standard error (after the exit)

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  bool eof_ = false;
  bool exited_ = false;
  int status_ = -1;
  std::string buf_;
};

// The fixed records of netrelay.
inline constexpr std::string_view kLostRecord =
    "{\"t\":\"error\",\"text\":\"connection to rtl_tcp lost\"}";
inline constexpr std::string_view kGreetingRecord =
    "{\"t\":\"error\",\"text\":\"the server is no rtl_tcp (no RTL0 greeting)\"}";

std::string info_r820t(std::string_view name, std::string_view address);
std::string info_e4000(std::string_view address);

}  // namespace netrelay_test
