/*
 * Builds the fixture the tcp tests share. It puts an emulated receiver of either kind into a
 * usbemu testbed with a signal source on its bulk endpoint, then starts norva-tcp as a child
 * process that reaches that receiver through umockdev. The server's listening port is read from
 * its stderr. Accessors read tuning, rate, gain and streaming state back from the board of the
 * kind chosen. RawClient is a loopback TCP socket whose reads and waits end at a deadline. Free
 * helpers encode command packets, turn the u8 I/Q stream into complex samples, and measure a
 * tone's share of the power.
 */
#include "served_receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>

#include <gtest/gtest.h>

namespace tcp_test {

namespace {
const char kListening[] = " to rtl_tcp clients\n";
}

ServedReceiver::ServedReceiver(const ServedSetup& setup,
                               const std::optional<std::string>& kestrel_firmware)
    : kind_(setup.kind) {
  usbemu::SignalChoice tone{usbemu::SignalKind::kTone, setup.tone_offset_hz};
  // An empty signal keeps the default tone at the setup's offset. A signal that does not parse
  // records a non-fatal failure, and the test goes on with the tone.
  if (!setup.signal.empty()) {
    const auto parsed = usbemu::parse_signal(setup.signal);
    if (!parsed) ADD_FAILURE() << "not a signal: " << setup.signal;
    if (parsed) tone = *parsed;
  }
  if (kind_ == Kind::Classic) {
    device_ = &bed_.add_device(usbemu::classic_receiver("NVC000000001"));
    usbemu::ClassicBoard& b = device_->classic();
    // The lambda reaches the board through a reference, so the source gets its conditions from the
    // same board the server tunes.
    device_->set_bulk_source(usbemu::signal_source(tone, [&b] { return b.signal_conditions(); }));
  } else {
    device_ = &bed_.add_device(usbemu::kestrel_receiver("NVK000000001"));
    usbemu::KestrelBoard& b = device_->kestrel();
    // Board info is set only when a firmware string is given.
    if (kestrel_firmware) b.set_info(1, *kestrel_firmware);
    // The board puts its buffer flags on the signal, as the firmware does.
    device_->set_bulk_source(
        b.samples(usbemu::signal_source(tone, [&b] { return b.signal_conditions(); })));
  }
  // The server reaches the emulated receiver as norva-emu's programs do: umockdev's preload
  // library first, UMOCKDEV_DIR (set by the testbed) inherited.
  std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
  // ASan checks that its runtime comes first in the link order, and preloading umockdev's library
  // breaks that check. Switching it off comes first; any ASAN_OPTIONS already set follow after a
  // colon.
  if (const char* a = std::getenv("ASAN_OPTIONS")) asan += std::string(":") + a;
  // /usr/bin/env sets the two variables for the server alone. Port 0 lets the server pick a free
  // port.
  std::vector<std::string> argv = {
      "/usr/bin/env", "LD_PRELOAD=libumockdev-preload.so.0",
      asan,           NORVA_TCP_PATH,
      "-p",           "0",
      "-d",           kind_ == Kind::Classic ? "classic:0" : "kestrel:0"};
  // The setup's arguments follow the defaults, after -p and -d.
  argv.insert(argv.end(), setup.args.begin(), setup.args.end());
  server_ = std::make_unique<tooltest::Process>(argv);
  // On failure port_ keeps its initial value.
  if (!server_->wait_err_contains(kListening)) {
    ADD_FAILURE() << "norva-tcp did not start: " << server_->err();
    return;
  }
  const std::string& err = server_->err();
  std::size_t end = err.find(kListening);
  // The port is the word just before the listening text. In "... 40123 to rtl_tcp clients\n",
  // rfind finds the space before 40123.
  std::size_t start = err.rfind(' ', end - 1) + 1;
  port_ = static_cast<std::uint16_t>(std::stoi(err.substr(start, end - start)));
}

double ServedReceiver::tuned_hz() const {
  return kind_ == Kind::Classic ? device_->classic().tuned_hz()
                                : static_cast<double>(device_->kestrel().frequency_hz());
}

double ServedReceiver::sample_rate_hz() const {
  return kind_ == Kind::Classic ? device_->classic().sample_rate_hz()
                                : static_cast<double>(device_->kestrel().sample_rate_hz());
}

// The classic board holds both gains in MAX2830 register 11: LNA in bits 6..5, VGA in 4..0.
unsigned ServedReceiver::lna() const {
  return kind_ == Kind::Classic ? (device_->classic().state().max2830[11] >> 5) & 3u
                                : device_->kestrel().state().lna_gain;
}

unsigned ServedReceiver::vga() const {
  return kind_ == Kind::Classic ? device_->classic().state().max2830[11] & 31u
                                : device_->kestrel().state().vga_gain;
}

bool ServedReceiver::streaming() const {
  return kind_ == Kind::Classic ? device_->classic().streaming() : device_->kestrel().streaming();
}

unsigned ServedReceiver::stream_starts() const {
  return kind_ == Kind::Classic ? device_->classic().state().stream_starts
                                : device_->kestrel().state().stream_starts;
}

// The server is stopped and reaped in the destructor's body, before any member, the testbed among
// them, is destroyed.
ServedReceiver::~ServedReceiver() {
  if (server_) {
    server_->signal(SIGTERM);
    server_->wait_exit();
  }
}

RawClient::RawClient(std::uint16_t port, int receive_buffer) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // SO_RCVBUF is set before connect so that it holds from the handshake on.
  if (receive_buffer > 0)
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connect is recorded without ending the test, and fd_ stays open.
  EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
}

RawClient::~RawClient() { close(); }

// Closing twice is harmless, since fd_ is reset to -1.
void RawClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Returns at most n bytes. It returns fewer when the limit passes, poll fails, or recv reports end
// of stream or an error. Each recv asks for no more than what is still missing.
std::string RawClient::read(std::size_t n, std::chrono::milliseconds limit) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[65536];
  while (out.size() < n) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t got = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
    if (got <= 0) break;
    out.append(buf, static_cast<std::size_t>(got));
  }
  return out;
}

// Incoming data is read and thrown away until recv returns 0 or less, which counts as closed.
// Reaching the limit first returns false.
bool RawClient::closed_by_server(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
    if (got <= 0) return true;
  }
}

// MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE. A short send also
// fails the assertion.
void RawClient::send(const std::string& bytes) {
  ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
}

// Never blocks. Returns the count the kernel took, or 0 when nothing went or the send failed.
std::size_t RawClient::send_some(const std::string& bytes) {
  const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// Half-close: the server sees end of stream, and this side can still read.
void RawClient::shutdown_sending() { ASSERT_EQ(::shutdown(fd_, SHUT_WR), 0); }

// Counts bytes received until the limit or until the stream ends. longest_gap also covers the wait
// from the start to the first data.
std::uint64_t read_for(RawClient& client, std::chrono::milliseconds limit,
                       std::chrono::milliseconds* longest_gap) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  std::uint64_t bytes = 0;
  auto last = Clock::now();
  if (longest_gap) *longest_gap = 0ms;
  static char buf[1 << 16];
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) break;
    pollfd p{client.fd(), POLLIN, 0};
    // Rounding up makes a remainder under 1 ms wait 1 ms instead of polling with a zero timeout.
    const int wait =
        static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
    // A poll timeout or error goes back to the deadline check instead of ending the loop.
    if (::poll(&p, 1, wait) <= 0) continue;
    const ssize_t got = ::recv(client.fd(), buf, sizeof buf, 0);
    if (got <= 0) break;
    bytes += static_cast<std::uint64_t>(got);
    const auto at = Clock::now();
    if (longest_gap)
      *longest_gap =
          std::max(*longest_gap, std::chrono::duration_cast<std::chrono::milliseconds>(at - last));
    last = at;
  }
  return bytes;
}

long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

void drain_err(tooltest::Process& server) {
  server.wait_err_leaving_out_unread([](const std::string&) { return false; }, 1ms);
}

std::size_t occurrences(const std::string& in, const std::string& text) {
  std::size_t n = 0;
  // Restarting at at + 1 counts overlapping matches: "aa" in "aaa" gives 2.
  for (std::size_t at = in.find(text); at != std::string::npos; at = in.find(text, at + 1)) ++n;
  return n;
}

// Five bytes: code, then param big-endian. packet(0x01, 915000000) is 01 36 89 CA C0.
std::string packet(std::uint8_t code, std::uint32_t param) {
  return {static_cast<char>(code), static_cast<char>(param >> 24), static_cast<char>(param >> 16),
          static_cast<char>(param >> 8), static_cast<char>(param)};
}

std::vector<std::complex<double>> from_u8(const std::string& bytes) {
  std::vector<std::complex<double>> x(bytes.size() / 2);
  for (std::size_t k = 0; k < x.size(); ++k) {
    auto i = static_cast<unsigned char>(bytes[2 * k]);
    auto q = static_cast<unsigned char>(bytes[2 * k + 1]);
    // 0 maps to -1, 255 to +1, and 127.5 would be 0.
    x[k] = {(i - 127.5) / 127.5, (q - 127.5) / 127.5};
  }
  return x;
}

double tone_share(const std::vector<std::complex<double>>& x, double hz, double rate) {
  // Blocks of 4096 samples: a tone a few hertz off the synthesizers' exact grid still falls
  // into the block's bin.
  const std::size_t block = 4096;
  // tone sums each block's squared DFT bin at hz, divided by the block length. power sums all
  // sample energy over the same whole blocks. A pure tone at hz in every block gives a share of 1.
  // Fewer than 4096 samples give 0.
  double tone = 0, power = 0;
  for (std::size_t at = 0; at + block <= x.size(); at += block) {
    std::complex<double> acc = 0;
    for (std::size_t k = 0; k < block; ++k) {
      // Phase restarts from k = 0 in each block, so each block's bin is taken on its own.
      double phase = -2 * std::numbers::pi * hz * static_cast<double>(k) / rate;
      acc += x[at + k] * std::polar(1.0, phase);
      power += std::norm(x[at + k]);
    }
    tone += std::norm(acc) / static_cast<double>(block);
  }
  return power > 0 ? tone / power : 0;
}

}  // namespace tcp_test
