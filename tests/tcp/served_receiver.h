// norva-tcp serving an emulated receiver: the receiver lives in this test process (usbemu,
// as norva-emu runs it), the server is the built program started with umockdev's preload
// library, so the test reads the receiver's request log and board state and can unplug it.
#pragma once

#include <chrono>
#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tool_process.h"
#include "usbemu/usbemu.h"

namespace tcp_test {

using namespace std::chrono_literals;

enum class Kind { Classic, Kestrel };

// How GoogleTest shows a Kind in failure messages.
inline void PrintTo(Kind kind, std::ostream* os) {
  *os << (kind == Kind::Classic ? "Classic" : "Kestrel");
}

struct ServedSetup {
  Kind kind = Kind::Classic;
  double tone_offset_hz = 300000;  // from the frequency tuned when a stream starts
  std::vector<std::string> args;   // more norva-tcp arguments (-s, -f, ...)
  // Instead of the tone: an antenna signal as norva-emu's --signal takes it ("tones:...").
  std::string signal = {};
};

class ServedReceiver {
 public:
  // `kestrel_firmware`: a kestrel firmware version other than the emulator's ("3.1.0"), e.g.
  // one the library knows no rate table for.
  explicit ServedReceiver(const ServedSetup& setup = {},
                          const std::optional<std::string>& kestrel_firmware = std::nullopt);
  ~ServedReceiver();  // stops the server if it still runs
  ServedReceiver(const ServedReceiver&) = delete;
  ServedReceiver& operator=(const ServedReceiver&) = delete;

  usbemu::Device& device() { return *device_; }
  Kind kind() const { return kind_; }
  const char* kind_name() const { return kind_ == Kind::Classic ? "classic" : "kestrel"; }

  // What the emulated board is set to, from the requests it received.
  double tuned_hz() const;
  double sample_rate_hz() const;
  unsigned lna() const;
  unsigned vga() const;
  bool streaming() const;
  unsigned stream_starts() const;
  tooltest::Process& server() { return *server_; }
  std::uint16_t port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  usbemu::Testbed bed_;  // first member: destroyed last, after the server has ended
  usbemu::Device* device_ = nullptr;
  Kind kind_ = Kind::Classic;
  std::unique_ptr<tooltest::Process> server_;
  std::uint16_t port_ = 0;
};

// A plain TCP client of the server (no netrelay in between).
class RawClient {
 public:
  // Connects; `receive_buffer` > 0 shrinks the socket's receive buffer first.
  explicit RawClient(std::uint16_t port, int receive_buffer = 0);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // Reads exactly n bytes (fewer on end of stream or after `limit`).
  std::string read(std::size_t n, std::chrono::milliseconds limit = 10s);
  // True when the server closes the connection within `limit` (after any bytes it sent).
  bool closed_by_server(std::chrono::milliseconds limit = 10s);
  void send(const std::string& bytes);
  // Sends as much of `bytes` as the socket takes at once; what it took (0 when full or shut).
  std::size_t send_some(const std::string& bytes);
  // Shuts the sending side (no more commands); the stream still comes.
  void shutdown_sending();
  void close();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Bytes of the stream read until `limit`, in reads as the socket gives them; `longest_gap`
// (if given) the longest wait for a read.
std::uint64_t read_for(RawClient& client, std::chrono::milliseconds limit,
                       std::chrono::milliseconds* longest_gap = nullptr);

// Resident memory of a process, KiB.
long resident_kib(pid_t pid);

// Reads what the server has written to standard error so far, without waiting for more.
void drain_err(tooltest::Process& server);

// How often `text` occurs in `in`.
std::size_t occurrences(const std::string& in, const std::string& text);

// An rtl_tcp command packet.
std::string packet(std::uint8_t code, std::uint32_t param);

// Complex samples from 8-bit unsigned I/Q bytes (b - 127.5) / 127.5.
std::vector<std::complex<double>> from_u8(const std::string& bytes);

// The share of the signal's power in a tone at `hz` for sample rate `rate` (1: nothing else).
double tone_share(const std::vector<std::complex<double>>& x, double hz, double rate);

}  // namespace tcp_test
