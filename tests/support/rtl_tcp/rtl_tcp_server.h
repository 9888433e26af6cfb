// A loopback rtl_tcp server for tests, the benchmark and the demo: sends a chosen greeting,
// records every 5-byte command packet and streams generated I/Q bytes on request.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rtl_tcp_standin {

enum class Greeting {
  Whole,       // the 12 bytes in one send
  Pieces,      // in pieces of `piece_size` bytes, `piece_delay` apart
  WrongMagic,  // "RTL1" instead of "RTL0"
  None,        // nothing at all; the connection stays open
};

enum class Signal {
  Counter,  // byte k of the stream is (k * step) mod 251: whole pieces are easy to check
  Tone,     // a steady complex tone at a sixty-fourth of the sample rate, unsigned 8-bit I/Q
};

struct ServerOptions {
  std::string bind_address = "127.0.0.1";  // or "::1"
  std::uint16_t port = 0;                  // 0: an ephemeral port, see Server::port()
  Greeting greeting = Greeting::Whole;
  std::uint32_t tuner_type = 5;  // R820T
  std::uint32_t gain_count = 29;
  std::size_t piece_size = 1;
  std::chrono::milliseconds piece_delay{5};

  // Stream started on every connection right after the greeting (off when both are 0/false).
  std::uint64_t stream_bytes = 0;
  bool stream_endless = false;
  bool close_after_stream = false;  // close the connection once stream_bytes are out

  Signal signal = Signal::Counter;
  std::uint8_t step = 1;           // Counter increment, 1..250
  std::size_t chunk_size = 65536;  // bytes per send call, odd sizes allowed
  // Paced streams follow the sample rate: 2 bytes per sample, the rate set by command 0x02.
  bool paced = false;
  std::uint32_t sample_rate = 2048000;

  // false: command packets are left unread (the server's receive buffer fills and then the
  // client's sends stall) until resume_reading().
  bool read_commands = true;
  int receive_buffer = 0;  // SO_RCVBUF of each connection in bytes; 0 keeps the system's

  // Called on the server thread for every command packet received.
  std::function<void(std::uint8_t code, std::uint32_t param)> on_command;
};

struct Command {
  std::uint8_t code;
  std::uint32_t param;
  bool operator==(const Command&) const = default;
};

// The bytes a Counter or Tone stream carries from stream offset `offset` on.
std::vector<std::uint8_t> signal_bytes(Signal signal, std::uint8_t step, std::uint64_t offset,
                                       std::size_t count);

class Server {
 public:
  explicit Server(ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const { return port_; }
  std::string address() const;  // "127.0.0.1:PORT" or "[::1]:PORT"

  // Waits (bounded) until at least `n` connections were accepted / ended / commands arrived.
  bool wait_for_connections(std::size_t n, std::chrono::milliseconds limit);
  bool wait_for_disconnects(std::size_t n, std::chrono::milliseconds limit);
  bool wait_for_commands(std::size_t n, std::chrono::milliseconds limit);
  std::vector<Command> commands() const;
  std::size_t connections() const;
  std::size_t disconnects() const;

  // Actions on the most recently accepted connection, carried out in the order given and
  // after the greeting and whatever is still queued.
  void send_bytes(std::vector<std::uint8_t> bytes);
  void send_stream(std::uint64_t bytes);  // generated signal bytes, in chunk_size sends
  void close_connection();
  void pause(std::chrono::milliseconds how_long);  // sends nothing for a while
  // Starts reading command packets on every connection (see ServerOptions::read_commands).
  void resume_reading();

 private:
  struct Client;
  struct Action;
  void run();
  void accept_client();
  void read_from(Client& c);
  void write_to(Client& c, std::chrono::steady_clock::time_point now);
  void drop(Client& c);
  void wake();
  void enqueue(Action a);

  ServerOptions opt_;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::vector<std::uint8_t> pattern_;  // one period of the signal, repeated past chunk_size
  std::size_t period_ = 1;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  bool reading_ = true;
  std::vector<Command> commands_;
  std::size_t accepted_ = 0;
  std::size_t ended_ = 0;
  std::vector<Action> pending_;  // handed to the server thread

  std::vector<std::unique_ptr<Client>> clients_;  // server thread only
  std::thread thread_;
};

}  // namespace rtl_tcp_standin
