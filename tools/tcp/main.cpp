// norva-tcp: an rtl_tcp server for the classic and kestrel receivers; see tcp_usage().
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "tools/common/cli.h"
#include "tools/common/command_line.h"
#include "tools/tcp/server.h"
#include "tools/tcp/shared_receiver.h"
#include "tools/tcp/tcp_options.h"

namespace {

// Written to by the signal handler; the accept loop watches its other end.
int g_stop_write_fd = -1;

void on_stop_signal(int) {
  if (g_stop_write_fd >= 0) (void)!::write(g_stop_write_fd, "s", 1);
}

}  // namespace

int main(int argc, char** argv) {
  norvatools::set_program_name("norva-tcp");
  const std::vector<std::string> args(argv + 1, argv + argc);
  const norva_tcp::ParseResult parsed = norva_tcp::parse_tcp_options(args);
  if (const auto status =
          norvatools::answer_command_line(parsed, "norva-tcp", norva_tcp::tcp_usage(), stdout)) {
    return *status;
  }
  const auto& options = std::get<norva_tcp::TcpOptions>(parsed);

  int stop_pipe[2];
  if (::pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
    return norvatools::report_failure("cannot create a pipe; the system is out of resources");
  g_stop_write_fd = stop_pipe[1];
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::string failure;
  std::unique_ptr<norva_tcp::Receiver> receiver =
      norva_tcp::open_shared_receiver(options.device, failure);
  if (!receiver) return norvatools::report_failure(failure);

  std::string error;
  int listen_fd = norva_tcp::listen_on(options.address, options.port, error);
  if (listen_fd < 0) return norvatools::report_failure(error + "; choose another address or port");
  std::fprintf(stderr, "norva-tcp: serving the %s receiver %s on %s port %u to rtl_tcp clients\n",
               receiver->kind(), receiver->describe().c_str(), options.address.c_str(),
               norva_tcp::bound_port(listen_fd));

  norva_tcp::ServerOptions server{
      options.address, options.port, {options.frequency_hz, options.sample_rate}};
  int status = norva_tcp::serve(listen_fd, stop_pipe[0], *receiver, server, stderr);
  ::close(listen_fd);
  receiver.reset();  // closes the receiver
  return status;
}
