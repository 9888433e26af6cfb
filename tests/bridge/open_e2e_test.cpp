// Opening a server: address forms, connect failures, greeting checks and the "info" record.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <ostream>
#include <string>

#include "case_name.h"
#include "e2e_support.h"

namespace netrelay_test {
namespace {

// The prefix ends after the dash and its space; each test appends the target and the reason, then
// closes the text and the object.
constexpr std::string_view kNoConnection =
    "{\"t\":\"error\",\"text\":\"no connection \xE2\x80\x93 ";

// Rebuilds an 8-byte header from a parsed frame: "MS", the kind, a zero byte, then the payload
// length as four little-endian bytes. A 66-byte payload gives 0x42, 0, 0, 0.
std::string header_of(const Frame& f) {
  // The length is taken as 32 bits, the width of the header field.
  const auto n = static_cast<std::uint32_t>(f.payload.size());
  return std::string{'M',
                     'S',
                     static_cast<char>(f.kind),
                     '\0',
                     static_cast<char>(n & 0xFF),
                     static_cast<char>((n >> 8) & 0xFF),
                     static_cast<char>((n >> 16) & 0xFF),
                     static_cast<char>(n >> 24)};
}

// Opens `line` expecting failure: returns the error record's payload; status 1, nothing more.
std::string failing_open(const std::string& line) {
  NetrelayProcess relay;
  relay.line(line);
  // Twenty seconds covers the five-second connect time-out that some callers provoke.
  const auto f = relay.next_frame(20s);
  // The exit and end-of-output checks run even when no frame came, so a silent failure still
  // reports its status.
  EXPECT_EQ(relay.wait_exit(20s), 1);
  EXPECT_TRUE(relay.expect_eof());
  // Returning a visible marker makes the caller's string comparison fail with a readable message.
  if (!f) return "(no frame)";
  EXPECT_EQ(f->kind, 'J');
  return f->payload;
}

struct TunerCase {
  std::uint32_t type;
  const char* name;
};

// Failure messages show only the type number.
void PrintTo(const TunerCase& c, std::ostream* os) { *os << "type " << c.type; }

class InfoRecord : public ::testing::TestWithParam<TunerCase> {};

TEST_P(InfoRecord, NamesTunerAndAddressWithItsTables) {
  ServerOptions opt;
  opt.tuner_type = GetParam().type;
  Server server(opt);
  NetrelayProcess relay;
  const std::string info = open_and_get_info(relay, server);
  // Type 1 has its own record helper, which takes no name; every other type, including the unknown
  // ones expected as "?", uses the info_r820t form with its name.
  if (GetParam().type == 1) {
    EXPECT_EQ(info, info_e4000(server.address()));
  } else {
    EXPECT_EQ(info, info_r820t(GetParam().name, server.address()));
  }
  relay.close_stdin();
  EXPECT_EQ(relay.wait_exit(), 0);
  EXPECT_TRUE(relay.expect_eof());
  // A successful session writes nothing to standard error.
  EXPECT_EQ(relay.stderr_text(), "");
}

// Types 0, 7 and 0xFFFFFFFF fall outside the known table and expect the "?" fallback name.
INSTANTIATE_TEST_SUITE_P(
    Tuners, InfoRecord,
    ::testing::Values(TunerCase{0, "?"}, TunerCase{1, "E4000"}, TunerCase{2, "FC0012"},
                      TunerCase{3, "FC0013"}, TunerCase{4, "FC2580"}, TunerCase{5, "R820T"},
                      TunerCase{6, "R828D"}, TunerCase{7, "?"}, TunerCase{0xFFFFFFFF, "?"}),
    [](const ::testing::TestParamInfo<TunerCase>& p) {
      // Example: {5, "R820T"} gives "type5_R820T", and {0xFFFFFFFF, "?"} gives "type4294967295".
      // The number alone keeps the "?" cases unique.
      const std::string name = p.param.name;
      return "type" + std::to_string(p.param.type) + (name == "?" ? std::string() : "_" + name);
    });

TEST(NetrelayOpen, GreetingInPiecesIsAccepted) {
  // The greeting arrives one byte at a time, then five at a time, with 3 ms between pieces, so
  // netrelay must gather it across several receives.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{5}}) {
    ServerOptions opt;
    opt.greeting = rtl_tcp_standin::Greeting::Pieces;
    opt.piece_size = piece;
    opt.piece_delay = std::chrono::milliseconds(3);
    Server server(opt);
    NetrelayProcess relay;
    EXPECT_EQ(open_and_get_info(relay, server), info_r820t("R820T", server.address()));
    relay.close_stdin();
    EXPECT_EQ(relay.wait_exit(), 0);
  }
}

TEST(NetrelayOpen, WrongMagicGivesTheGreetingRecordByteForByte) {
  ServerOptions opt;
  opt.greeting = rtl_tcp_standin::Greeting::WrongMagic;
  Server server(opt);
  NetrelayProcess relay;
  relay.line(open_line(server.address()));
  const auto f = relay.next_frame();
  ASSERT_TRUE(f);
  // 0x42 is 66, the length that the next two checks confirm for the record.
  EXPECT_EQ(header_of(*f), std::string("MSJ\0\x42\0\0\0", 8));
  EXPECT_EQ(f->payload, kGreetingRecord);
  EXPECT_EQ(f->payload.size(), 66u);
  EXPECT_EQ(relay.wait_exit(), 1);
  EXPECT_TRUE(relay.expect_eof());
  EXPECT_EQ(relay.stderr_text(), "");
}

TEST(NetrelayOpen, ShortGreetingThenCloseIsRejected) {
  ServerOptions opt;
  opt.greeting = rtl_tcp_standin::Greeting::None;
  Server server(opt);
  // The magic is right, but only eight bytes come before the close; this gives the same record as
  // a wrong magic.
  server.send_bytes({'R', 'T', 'L', '0', 0, 0, 0, 5});
  server.close_connection();
  NetrelayProcess relay;
  relay.line(open_line(server.address()));
  const auto f = relay.next_frame();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->payload, kGreetingRecord);
  EXPECT_EQ(relay.wait_exit(), 1);
}

TEST(NetrelayOpen, SilentServerIsRejectedAfterFiveSeconds) {
  ServerOptions opt;
  opt.greeting = rtl_tcp_standin::Greeting::None;
  Server server(opt);
  NetrelayProcess relay;
  // Timing starts before the open line, so `waited` covers the whole greeting wait.
  const auto start = std::chrono::steady_clock::now();
  relay.line(open_line(server.address()));
  const auto f = relay.next_frame(20s);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(f);
  EXPECT_EQ(f->payload, kGreetingRecord);
  // A 100 ms tolerance below the five-second limit.
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
  EXPECT_EQ(relay.wait_exit(), 1);
}

TEST(NetrelayOpen, RefusedConnectionNamesTheSocketAddress) {
  // A port that was just free: bound, read back, closed.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port is left at zero, so bind picks a free port; getsockname reads it back, and close
  // leaves nothing listening there.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(s);
  const std::string target = "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
  // The reason after the target is the system's text for the failed connect.
  EXPECT_EQ(failing_open(open_line(target)),
            std::string(kNoConnection) + target + ": Connection refused\"}");
}

TEST(NetrelayOpen, ConnectAttemptTimesOutAfterFiveSeconds) {
  // A listener that never accepts, with its backlog already full: further connection
  // attempts get no answer at all.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  // Backlog 0 together with the filler's connection, which is never accepted, leaves no room for
  // netrelay's attempt.
  ASSERT_EQ(::listen(listener, 0), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
  const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);

  const std::string target = "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(failing_open(open_line(target)),
            std::string(kNoConnection) + target + ": Connection timed out\"}");
  // The connect gives up only after about five seconds, with the same tolerance as the greeting
  // wait.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4900));
  ::close(filler);
  ::close(listener);
}

struct FailingAddress {
  const char* line;
  // Both fields are C string literals, so `\\\"` here is `\"` in the record.
  const char* reason_start;  // what the escaped text holds after "no connection – "
};

void PrintTo(const FailingAddress& c, std::ostream* os) { *os << c.line; }

class UnresolvableAddress : public ::testing::TestWithParam<FailingAddress> {};

TEST_P(UnresolvableAddress, EndsWithTheResolutionReason) {
  const std::string payload = failing_open(GetParam().line);
  const std::string start = std::string(kNoConnection) + GetParam().reason_start;
  // Only the start is compared, because the resolver's own reason text follows it; the payload is
  // printed on a mismatch.
  EXPECT_EQ(payload.substr(0, start.size()), start) << payload;
  // Whatever the reason says, the record must still close its string and object.
  EXPECT_EQ(payload.substr(payload.size() - 2), "\"}");
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, UnresolvableAddress,
    ::testing::Values(
        FailingAddress{R"({"t":"open","address":"127.0.0.1:70000"})",
                       "address \\\"127.0.0.1:70000\\\": "},
        FailingAddress{R"({"t":"open","address":"127.0.0.1:-1"})",
                       "address \\\"127.0.0.1:-1\\\": "},
        FailingAddress{R"({"t":"open","address":""})", "address \\\"\\\": "},
        FailingAddress{R"({"t":"open"})", "address \\\"\\\": "},
        FailingAddress{R"({"t":"open","address":"::1"})", "address \\\"::1\\\": "},
        // A bare value may hold a quote and a backslash; both arrive escaped.
        FailingAddress{R"({"t":"open","address":a"b\c})", "address \\\"a\\\"b\\\\c\\\": "},
        // Control characters arrive as \u00XX escapes, so the record stays valid JSON.
        FailingAddress{"{\"t\":\"open\",\"address\":\"a\tb\x01\"}",
                       "address \\\"a\\u0009b\\u0001\\\": "}),
    [](const ::testing::TestParamInfo<FailingAddress>& p) {
      // The test name comes from the input line.
      return norva::test::brief_name(p.param.line);
    });

TEST(NetrelayOpen, PortWithPlusSignAndHostNameResolve) {
  Server server;
  NetrelayProcess relay;
  // A leading plus sign on the port and a host name instead of a numeric address must both be
  // accepted.
  const std::string address = "localhost:+" + std::to_string(server.port());
  relay.line(open_line(address));
  const auto f = relay.next_frame(20s);
  ASSERT_TRUE(f);
  // The record names the address exactly as the host wrote it, plus sign included, not the
  // resolved one.
  EXPECT_EQ(f->payload, info_r820t("R820T", address));
  relay.close_stdin();
  EXPECT_EQ(relay.wait_exit(), 0);
}

TEST(NetrelayOpen, BracketedIpv6Address) {
  ServerOptions opt;
  opt.bind_address = "::1";
  std::unique_ptr<Server> server;
  // Server construction throws when ::1 cannot be bound, so the test is skipped rather than
  // failed.
  try {
    server = std::make_unique<Server>(opt);
  } catch (const std::exception&) {
    GTEST_SKIP() << "no IPv6 loopback";
  }
  NetrelayProcess relay;
  EXPECT_EQ(open_and_get_info(relay, *server), info_r820t("R820T", server->address()));
  relay.close_stdin();
  EXPECT_EQ(relay.wait_exit(), 0);
}

TEST(NetrelayOpen, AddressWithoutPortUsesPort1234) {
  ServerOptions opt;
  // The fixed default port is needed; if another program holds it, the test is skipped.
  opt.port = 1234;
  std::unique_ptr<Server> server;
  try {
    server = std::make_unique<Server>(opt);
  } catch (const std::exception&) {
    GTEST_SKIP() << "port 1234 is taken";
  }
  NetrelayProcess relay;
  relay.line(open_line("127.0.0.1"));
  const auto f = relay.next_frame();
  ASSERT_TRUE(f);
  // The record keeps the address as given, without ":1234" added.
  EXPECT_EQ(f->payload, info_r820t("R820T", "127.0.0.1"));
  relay.close_stdin();
  EXPECT_EQ(relay.wait_exit(), 0);
}

}  // namespace
}  // namespace netrelay_test
