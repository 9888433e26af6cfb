// norva-tcp: an rtl_tcp server for the classic and kestrel receivers; see tcp_usage().
#include <unistd.h>

#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "receivers/receiver.h"
#include "tools/common/cli.h"
#include "tools/common/command_line.h"
#include "tools/common/stop_events.h"
#include "tools/tcp/server.h"
#include "tools/tcp/tcp_options.h"

namespace {

// The libraries' messages go to standard error, each on lines of its own led by the program's
// and the library's name. A message without an ending newline (a fragment such as a cancel's
// transfer flags) gets one: the server's own lines never land inside a library's.
void send_library_messages_to_stderr() {
  norva::receivers::set_message_sink([](std::string_view library, int, std::string_view text) {
    while (!text.empty()) {
      const std::size_t end = text.find('\n');
      const std::string_view line = text.substr(0, end);
      std::fprintf(stderr, "norva-tcp: %.*s: %.*s\n", static_cast<int>(library.size()),
                   library.data(), static_cast<int>(line.size()), line.data());
      text.remove_prefix(end == text.npos ? text.size() : end + 1);
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  norva::tools::block_stop_signals();
  norva::tools::set_program_name("norva-tcp");
  const std::vector<std::string> args(argv + 1, argv + argc);
  const norva::tcp::ParseResult parsed = norva::tcp::parse_tcp_options(args);
  if (const auto status =
          norva::tools::answer_command_line(parsed, "norva-tcp", norva::tcp::tcp_usage(), stdout)) {
    return *status;
  }
  const auto& options = std::get<norva::tcp::TcpOptions>(parsed);
  norva::tools::StopEvents stop;
  send_library_messages_to_stderr();

  std::string failure;
  std::unique_ptr<norva::receivers::Receiver> receiver =
      norva::receivers::open_requested(options.device, failure);
  if (!receiver) return norva::tools::report_failure(failure);

  std::string error;
  int listen_fd = norva::tcp::listen_on(options.address, options.port, error);
  if (listen_fd < 0)
    return norva::tools::report_failure(error + "; choose another address or port");
  std::fprintf(stderr, "norva-tcp: serving the %s receiver %s on %s port %u to rtl_tcp clients\n",
               norva::receivers::kind_name(receiver->kind()), receiver->describe().c_str(),
               options.address.c_str(), norva::tcp::bound_port(listen_fd));

  norva::tcp::ServerOptions server{options.address,
                                   options.port,
                                   options.stream,
                                   {options.center_hz, options.span},
                                   options.max_clients};
  int status = norva::tcp::serve(listen_fd, stop.signal_fd(), *receiver, server, stderr);
  ::close(listen_fd);
  receiver.reset();  // closes the receiver
  return status;
}
