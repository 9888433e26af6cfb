// norva-tcp refusing what a receiver cannot take, end to end on an emulated receiver: a
// frequency outside the tuning range (the kestrel firmware itself would take it silently), a
// correction that leaves no frequency to tune to, and a frequency whose control transfer the
// receiver stalls. Each gets one line on stderr; the receiver keeps the last good frequency,
// the server no success line for it, and the next good frequency is applied as usual. And the
// libraries' own messages, on lines of their own led by the server's and the library's names.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "served_receiver.h"
#include "usbemu/classic_board.h"
#include "usbemu/kestrel_board.h"

namespace tcp_test {
namespace {

const std::string kGreeting = std::string("RTL0\0\0\0\x05\0\0\0\x1d", 12);
constexpr double kStartHz = 433920000;
// Under the sanitizers the emulated receiver and the server run slower; a setting's control
// transfers no longer wait behind the channel work (the sample callback only hands buffers
// over), so three times the plain limit is room enough.
constexpr auto kSettle =
    NORVA_TCP_TESTS_SANITIZED ? std::chrono::milliseconds(90s) : std::chrono::milliseconds(30s);

struct RefusalCase {
  const char* name;
  Kind kind;
  bool stall_frequency;  // the receiver stalls the frequency's next control transfer
  std::string command;   // what the client sends
  std::string refusal;   // the line norva-tcp writes
  std::string not_logged;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

std::uint32_t as_parameter(std::int32_t value) { return static_cast<std::uint32_t>(value); }

// The control request that carries a new frequency to each receiver.
usbemu::Fault frequency_stall(Kind kind) {
  if (kind == Kind::Kestrel) {
    return usbemu::Fault::stall(usbemu::FaultMatch::request_code(usbemu::kestrel_req::kCommand)
                                    .with_value(usbemu::kestrel_cmd::kFrequency));
  }
  return usbemu::Fault::stall(usbemu::FaultMatch::request_code(usbemu::classic_req::kRffc507x));
}

class RefusedSetting : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedSetting, OneLineAndTheLastGoodFrequencyStays) {
  const RefusalCase& c = GetParam();
  ServedReceiver served({c.kind, 300000, {"-f", std::to_string(std::llround(kStartHz))}});
  RawClient client(served.port());
  ASSERT_EQ(client.read(12), kGreeting);
  ASSERT_EQ(client.read(1u << 16, kSettle).size(), 1u << 16);
  ASSERT_TRUE(served.device().wait_until(
      [&] { return std::abs(served.tuned_hz() - kStartHz) < 1e3; }, kSettle))
      << served.tuned_hz();
  if (c.stall_frequency) served.device().inject_fault(frequency_stall(c.kind));

  client.send(c.command);
  ASSERT_TRUE(served.server().wait_err_contains(c.refusal, kSettle)) << served.server().err();
  EXPECT_EQ(served.server().err().find(c.not_logged), std::string::npos) << served.server().err();
  EXPECT_EQ(occurrences(served.server().err(), c.refusal), 1u) << served.server().err();
  EXPECT_EQ(served.server().err().find("frequency 0 Hz"), std::string::npos)
      << served.server().err();
  if (c.kind == Kind::Kestrel) {
    EXPECT_EQ(served.tuned_hz(), kStartHz);
  }

  // Still serving, at the next good frequency (uncorrected: a refused correction is not kept).
  client.send(packet(0x01, 915000000));
  EXPECT_TRUE(served.server().wait_err_contains("norva-tcp: frequency 915000000 Hz\n", kSettle))
      << served.server().err();
  EXPECT_TRUE(served.device().wait_until([&] { return std::abs(served.tuned_hz() - 915e6) < 1e3; },
                                         kSettle))
      << served.tuned_hz();
  EXPECT_GE(client.read(1u << 16, kSettle).size(), 1u << 16);
  EXPECT_EQ(served.stream_starts(), 1u);
}

const std::string kRange =
    "the receiver tunes from 50000000 to 6900000000 Hz), frequency unchanged";

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedSetting,
    testing::Values(
        RefusalCase{"KestrelBelowItsRange", Kind::Kestrel, false, packet(0x01, 10000000),
                    "norva-tcp: frequency 10000000 Hz refused (10000000 Hz after a 0 ppm "
                    "correction; " +
                        kRange,
                    "frequency 10000000 Hz\n"},
        RefusalCase{"KestrelAtOneHertz", Kind::Kestrel, false, packet(0x01, 1),
                    "norva-tcp: frequency 1 Hz refused", "frequency 1 Hz\n"},
        RefusalCase{"ClassicBelowItsRange", Kind::Classic, false, packet(0x01, 10000000),
                    "norva-tcp: frequency 10000000 Hz refused", "frequency 10000000 Hz\n"},
        RefusalCase{"KestrelMinusOneMillionPpm", Kind::Kestrel, false,
                    packet(0x05, as_parameter(-1000000)),
                    "norva-tcp: frequency correction -1000000 ppm refused (it leaves no "
                    "frequency to tune to), frequency and correction unchanged",
                    "frequency correction -1000000 ppm\n"},
        RefusalCase{"ClassicMinusOneMillionPpm", Kind::Classic, false,
                    packet(0x05, as_parameter(-1000000)),
                    "norva-tcp: frequency correction -1000000 ppm refused",
                    "frequency correction -1000000 ppm\n"},
        RefusalCase{"KestrelStalledFrequencyTransfer", Kind::Kestrel, true, packet(0x01, 868300000),
                    "norva-tcp: setting the frequency failed: -9 (LIBUSB_ERROR_PIPE)\n",
                    "frequency 868300000 Hz\n"},
        RefusalCase{"ClassicStalledFrequencyTransfer", Kind::Classic, true, packet(0x01, 868300000),
                    "norva-tcp: setting the frequency failed: ", "frequency 868300000 Hz\n"}),
    [](const testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.name); });

// Every line the server writes, the libraries' included, starts with its name: a library's
// fragment never runs into a line of the server's.
TEST(NorvaTcpLibraryMessages, ComeOnLinesOfTheirOwnLedByTheLibrarysName) {
  ServedReceiver served({Kind::Kestrel, 300000, {}});
  {
    RawClient client(served.port());
    ASSERT_EQ(client.read(12), kGreeting);
    ASSERT_EQ(client.read(1u << 16, kSettle).size(), 1u << 16);
  }
  ASSERT_TRUE(served.server().wait_err_contains("client gone, waiting for the next one", kSettle));
  const std::string& err = served.server().err();
  EXPECT_NE(err.find("norva-tcp: libnorva_sdr: "), std::string::npos) << err;
  std::size_t start = 0;
  while (start < err.size()) {
    const std::size_t end = err.find('\n', start);
    const std::string line = err.substr(start, end - start);
    EXPECT_EQ(line.rfind("norva-tcp: ", 0), 0u) << line;
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

}  // namespace
}  // namespace tcp_test
