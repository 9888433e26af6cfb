// Host command lines and the rtl_tcp packets they produce, end to end through netrelay.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "e2e_support.h"

namespace netrelay_test {
namespace {

// One stdin line and the rtl_tcp commands the server must receive for it. For gain, agc true sends
// only command 0x03 with value 0. Anything else sends 0x03 with 1, then 0x04 with the chosen entry
// of the info's gain list in tenths of a dB. For example, index 3.7 is truncated to 3, which is
// "2.7 dB", so 27 is sent; 1000 is clamped to the last entry, "49.6 dB", so 496 is sent.
struct LineCase {
  const char* line;
  std::vector<Command> packets;  // expected, in order; empty: the line sends nothing
};

// Cases against an R820T server. Numbers are accepted bare or quoted, and fractions are truncated
// (145500000.9 becomes 145500000). Rates saturate to the unsigned 32-bit range (-5 becomes 0, 5e10
// becomes 4294967295). ppm saturates to the signed range and is sent as two's complement (-3
// becomes 0xFFFFFFFD), and NaN becomes 0. Only true or "true" switch bias on. A number with a
// leading space, a broken quote, an unknown or wrong-case type, or a missing "t" sends nothing.
// start and stop send no packets.
const std::vector<LineCase> kR820tCases = {
    {R"({"t":"tune","hz":"100e6"})", {{0x01, 100000000}}},
    {R"({"t":"tune","hz":145500000.9})", {{0x01, 145500000}}},
    {R"({"hz":433920000,"t":"tune"})", {{0x01, 433920000}}},
    {R"({"t":"rate","hz":-5})", {{0x02, 0}}},
    {R"({"t":"rate","hz":5e10})", {{0x02, 4294967295u}}},
    {R"({"t":"rate","hz":"fast"})", {}},
    {R"({"t":"rate","hz":" 2048000"})", {}},
    {R"({"t":"rate", "hz" :  2048000 })", {{0x02, 2048000}}},
    {R"({"t":"rate","hz":"2048000})", {}},
    {R"({"t":"rate"})", {}},
    {R"({"t":"rate","hz":inf})", {{0x02, 4294967295u}}},
    {R"({"t":"ppm","v":-3})", {{0x05, 0xFFFFFFFDu}}},
    {R"({"t":"ppm","v":1e12})", {{0x05, 0x7FFFFFFFu}}},
    {R"({"t":"ppm","v":-1e12})", {{0x05, 0x80000000u}}},
    {R"({"t":"ppm","v":NaN})", {{0x05, 0}}},
    {R"({"t":"ppm","v":"12.9"})", {{0x05, 12}}},
    {R"({"t":"bias","on":true})", {{0x0e, 1}}},
    {R"({"t":"bias","on":"true"})", {{0x0e, 1}}},
    {R"({"t":"bias","on":1})", {{0x0e, 0}}},
    {R"({"t":"bias","on":True})", {{0x0e, 0}}},
    {R"({"t":"bias"})", {{0x0e, 0}}},
    {R"({"t":"gain","agc":true,"index":5})", {{0x03, 0}}},
    {R"({"t":"gain","agc":TRUE,"index":3.7})", {{0x03, 1}, {0x04, 27}}},
    {R"({"t":"gain","agc":1,"index":-1})", {{0x03, 1}, {0x04, 0}}},
    {R"({"t":"gain","index":1000})", {{0x03, 1}, {0x04, 496}}},
    {R"({"t":"gain","index":"x"})", {{0x03, 1}, {0x04, 0}}},
    {R"({"t":"gain","index":nan})", {{0x03, 1}, {0x04, 0}}},
    {R"({"t":"gain","index":1e300})", {{0x03, 1}, {0x04, 496}}},
    {R"({"t":"gain"})", {{0x03, 1}, {0x04, 0}}},
    {R"({"address":"t","t":"tune","hz":1})", {}},
    {R"({"t":"Tune","hz":1})", {}},
    {R"({"t":"frobnicate","hz":1})", {}},
    {R"({"hz":1})", {}},
    {"not json at all", {}},
    {"", {}},
    {R"({"t":"start"})", {}},
    {R"({"t":"stop"})", {}},
    {"{\"t\":\"tune\",\"hz\":7}\r", {{0x01, 7}}},  // CR LF line end
    {"\t{ \"t\" : \"tune\" , \"hz\" :\t8 }", {{0x01, 8}}},
};

// All cases run through one connection and their packets are concatenated in order, so a stray or
// missing packet from any line shifts the whole comparison.
TEST(NetrelayCommands, EachLineSendsExactlyItsPackets) {
  Server server;
  NetrelayProcess relay;
  EXPECT_EQ(open_and_get_info(relay, server), info_r820t("R820T", server.address()));

  std::vector<Command> expected;
  for (const LineCase& c : kR820tCases) {
    relay.line(c.line);
    expected.insert(expected.end(), c.packets.begin(), c.packets.end());
  }
  // The last line has no line feed; it still counts once the input ends.
  relay.send(R"({"t":"tune","hz":42})");
  expected.push_back({0x01, 42});
  // End of input lets netrelay finish. It exits with 0 and closes its connection, which the
  // disconnect wait below observes.
  relay.close_stdin();

  ASSERT_TRUE(server.wait_for_commands(expected.size(), 10s));
  EXPECT_EQ(relay.wait_exit(), 0);
  ASSERT_TRUE(server.wait_for_disconnects(1, 10s));
  EXPECT_EQ(server.commands(), expected);
  EXPECT_TRUE(relay.expect_eof());  // nothing is acknowledged
  EXPECT_EQ(relay.stderr_text(), "");
}

// Lines received while no server is open are discarded, not queued: only the tune sent after the
// open arrives.
TEST(NetrelayCommands, CommandsBeforeOpenAreDropped) {
  Server server;
  NetrelayProcess relay;
  const std::string tune = R"({"t":"tune","hz":100000000})";
  relay.line(tune);
  relay.line(R"({"t":"gain","index":3})");
  relay.line(R"({"t":"bias","on":true})");
  open_and_get_info(relay, server);
  relay.line(tune);
  relay.close_stdin();
  EXPECT_EQ(relay.wait_exit(), 0);
  ASSERT_TRUE(server.wait_for_disconnects(1, 10s));
  EXPECT_EQ(server.commands(), (std::vector<Command>{{0x01, 100000000}}));
}

// Gain values come from the current server's gain list. On the E4000, index 0 is "-1.0 dB", sent
// as -10 (0xFFFFFFF6), and 1000 is clamped to "42.0 dB", sent as 420. After reopening on an R820T,
// 1000 gives 496 and 2 gives "1.4 dB", sent as 14.
TEST(NetrelayCommands, GainUsesTheGainListOfTheLatestServer) {
  ServerOptions e4000;
  e4000.tuner_type = 1;
  Server first(e4000);
  Server second;  // R820T
  NetrelayProcess relay;
  EXPECT_EQ(open_and_get_info(relay, first), info_e4000(first.address()));
  relay.line(R"({"t":"gain","index":0})");
  relay.line(R"({"t":"gain","index":1000})");
  ASSERT_TRUE(first.wait_for_commands(4, 10s));
  EXPECT_EQ(first.commands(),
            (std::vector<Command>{{0x03, 1}, {0x04, 0xFFFFFFF6u}, {0x03, 1}, {0x04, 420}}));

  EXPECT_EQ(open_and_get_info(relay, second), info_r820t("R820T", second.address()));
  relay.line(R"({"t":"gain","index":1000})");
  relay.line(R"({"t":"gain","index":2})");
  ASSERT_TRUE(second.wait_for_commands(4, 10s));
  EXPECT_EQ(second.commands(),
            (std::vector<Command>{{0x03, 1}, {0x04, 496}, {0x03, 1}, {0x04, 14}}));
  // The replaced connection was closed by netrelay and its end passed without a word.
  ASSERT_TRUE(first.wait_for_disconnects(1, 10s));
  // After the replacement, no further command reached the first server.
  EXPECT_EQ(first.commands().size(), 4u);
  relay.close_stdin();
  EXPECT_EQ(relay.wait_exit(), 0);
  EXPECT_TRUE(relay.expect_eof());
}

// Input that ends the command loop, or does not, without any server.
TEST(NetrelayInput, EndOfInputBeforeAnythingExitsQuietly) {
  NetrelayProcess relay;
  relay.close_stdin();
  EXPECT_EQ(relay.wait_exit(), 0);
  EXPECT_TRUE(relay.expect_eof());
  EXPECT_EQ(relay.stderr_text(), "");
}

// With fd 0 closed in the child, netrelay behaves as if its input had ended at once.
TEST(NetrelayInput, NoStandardInputHandleCountsAsItsEnd) {
  NetrelayProcess relay(NetrelayProcess::Start::NoStdin);
  EXPECT_EQ(relay.wait_exit(), 0);
  EXPECT_TRUE(relay.expect_eof());
  EXPECT_EQ(relay.stderr_text(), "");
}

// Each parameter is a byte sequence that is not valid UTF-8.
class InvalidUtf8 : public ::testing::TestWithParam<const char*> {};

// Port 99999 cannot be opened. The exit status of 0 and the absence of output show that the open
// line was never carried out.
TEST_P(InvalidUtf8, EndsTheProcessWithStatusZero) {
  NetrelayProcess relay;
  relay.line(std::string(R"({"t":"start","x":")") + GetParam() + "\"}");
  // Would end with status 1 and an "error" record if the loop went on.
  relay.line(R"({"t":"open","address":"x:99999"})");
  EXPECT_EQ(relay.wait_exit(), 0);
  EXPECT_TRUE(relay.expect_eof());
}

INSTANTIATE_TEST_SUITE_P(Sequences, InvalidUtf8,
                         ::testing::Values("\xFF", "\xC0\xAF", "\xED\xA0\x80", "\xE2\x80",
                                           "\xF4\x90\x80\x80", "\x80"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           return norva::test::spelled_name(p.param);
                         });

// Port 99999 is out of range, so the open fails. The error record quotes the address with its
// multi-byte text unchanged, and the process exits with 1.
TEST(NetrelayInput, ValidMultiByteTextPassesAndIsQuotedInTheError) {
  NetrelayProcess relay;
  relay.line(R"({"t":"open","address":"m)"
             "\xC3\xBC"
             R"(ller:99999"})");
  const auto f = relay.next_frame();
  ASSERT_TRUE(f);
  EXPECT_EQ(
      f->payload,
      "{\"t\":\"error\",\"text\":\"no connection \xE2\x80\x93 address \\\"m\xC3\xBCller:99999\\\": "
      "invalid port value\"}");
  EXPECT_EQ(relay.wait_exit(), 1);
}

// The first frame names "b", which shows that both the 65537-byte line and the megabyte line were
// skipped whole.
TEST(NetrelayInput, OverLongLineIsSkippedUpToItsLineFeed) {
  NetrelayProcess relay;
  // 65537 bytes: over the limit, skipped whole although it holds a valid command.
  std::string too_long = R"({"t":"open","address":"a:99999"})";
  too_long.resize(65537, ' ');
  // Exactly 65536 bytes: still accepted.
  std::string longest = R"({"t":"open","address":"b:99999"})";
  longest.resize(65536, ' ');
  // A megabyte without a line feed must not be stored either.
  std::string huge(1 << 20, 'x');
  relay.send(too_long + "\n" + huge + "\n" + longest + "\n");
  const auto f = relay.next_frame();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->payload,
            "{\"t\":\"error\",\"text\":\"no connection \xE2\x80\x93 address \\\"b:99999\\\": "
            "invalid port value\"}");
  EXPECT_EQ(relay.wait_exit(), 1);
}

}  // namespace
}  // namespace netrelay_test
