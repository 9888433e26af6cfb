// rtl_tcp_standin: the loopback rtl_tcp server as a program, for the demo and manual runs.
// Prints "port N" on standard output once it listens, logs each command packet it receives
// on standard error, and runs until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "rtl_tcp_server.h"

namespace {

// Exits with status 2 for any unknown or incomplete option.
void usage() {
  std::fprintf(stderr,
               "usage: rtl_tcp_standin [--port N] [--bind ADDR] [--tuner N] [--gains N]\n"
               "         [--greeting whole|pieces|wrong-magic|none] [--signal counter|tone]\n"
               "         [--chunk BYTES] [--bytes N | --endless] [--close-after]\n"
               "         [--paced] [--rate SAMPLES_PER_S] [--quiet]\n");
  std::exit(2);
}

// Names only for the codes listed; every other code is logged as unknown.
const char* command_name(std::uint8_t code) {
  switch (code) {
    case 0x01: return "set centre frequency";
    case 0x02: return "set sample rate";
    case 0x03: return "set gain mode";
    case 0x04: return "set tuner gain";
    case 0x05: return "set frequency correction";
    case 0x0e: return "set bias tee";
    default: return "unknown command";
  }
}

}  // namespace

int main(int argc, char** argv) {
  rtl_tcp_standin::ServerOptions opt;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument as the option's value, or ends in usage() when there is none.
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage();
      return argv[++i];
    };
    // Base 10 with no check: text that is not a number gives 0, and the casts below cut large
    // values to the field's width.
    const auto number = [&]() { return std::strtoull(value().c_str(), nullptr, 10); };
    if (a == "--port")
      opt.port = static_cast<std::uint16_t>(number());
    else if (a == "--bind")
      opt.bind_address = value();
    else if (a == "--tuner")
      opt.tuner_type = static_cast<std::uint32_t>(number());
    else if (a == "--gains")
      opt.gain_count = static_cast<std::uint32_t>(number());
    else if (a == "--chunk")
      opt.chunk_size = static_cast<std::size_t>(number());
    else if (a == "--bytes")
      opt.stream_bytes = number();
    else if (a == "--endless")
      opt.stream_endless = true;
    else if (a == "--close-after")
      opt.close_after_stream = true;
    else if (a == "--paced")
      opt.paced = true;
    else if (a == "--rate")
      opt.sample_rate = static_cast<std::uint32_t>(number());
    else if (a == "--quiet")
      quiet = true;
    else if (a == "--greeting") {
      const std::string g = value();
      if (g == "whole")
        opt.greeting = rtl_tcp_standin::Greeting::Whole;
      else if (g == "pieces")
        opt.greeting = rtl_tcp_standin::Greeting::Pieces;
      else if (g == "wrong-magic")
        opt.greeting = rtl_tcp_standin::Greeting::WrongMagic;
      else if (g == "none")
        opt.greeting = rtl_tcp_standin::Greeting::None;
      else
        usage();
    } else if (a == "--signal") {
      const std::string s = value();
      if (s == "counter")
        opt.signal = rtl_tcp_standin::Signal::Counter;
      else if (s == "tone")
        opt.signal = rtl_tcp_standin::Signal::Tone;
      else
        usage();
    } else {
      usage();
    }
  }
  // With --quiet no callback is set, so commands are recorded but not logged.
  if (!quiet) {
    opt.on_command = [](std::uint8_t code, std::uint32_t param) {
      std::fprintf(stderr, "rtl_tcp stand-in: command 0x%02x (%s) %u\n", code, command_name(code),
                   param);
    };
  }

  // Block the stop signals before the server thread exists, then wait for one here.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // The server thread inherits this mask, so SIGINT and SIGTERM are left pending for sigwait below
  // instead of being delivered to it.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  // Ignored for the whole process, as a further guard besides MSG_NOSIGNAL.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    rtl_tcp_standin::Server server(opt);
    std::printf("port %u\n", server.port());
    // Flushed at once so a parent reading a pipe sees the port without waiting for more output.
    std::fflush(stdout);
    int sig = 0;
    // After a stop signal the server goes out of scope, and its destructor stops the thread and
    // closes every socket.
    sigwait(&stop, &sig);
  } catch (const std::exception& e) {
    // Errors from the constructor, such as a bad address or a port in use, end the program with
    // status 1.
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
