// The rtl_tcp wire format: the greeting both ways and the command packets both ways.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "rtltcp/command_packet.h"
#include "rtltcp/greeting.h"
#include "rtltcp/tuner_gains.h"

namespace rtltcp {
namespace {

// The greeting is twelve bytes: the four magic characters, then the tuner type and the gain count,
// each as four bytes with the most significant first, so type 5 and count 29 end in 00 00 00 05
// and 00 00 00 1D.
TEST(Greeting, MagicTunerTypeAndGainCountBigEndian) {
  const Greeting g = make_greeting(kTunerR820t, static_cast<std::uint32_t>(R820T_GAINS.size()));
  const Greeting expected{'R', 'T', 'L', '0', 0, 0, 0, 5, 0, 0, 0, 29};
  EXPECT_EQ(g, expected);
  const Greeting big = make_greeting(0x01020304u, 0xA0B0C0D0u);
  const Greeting big_expected{'R', 'T', 'L', '0', 0x01, 0x02, 0x03, 0x04, 0xA0, 0xB0, 0xC0, 0xD0};
  EXPECT_EQ(big, big_expected);
  EXPECT_EQ(greeting_tuner_type(big), 0x01020304u);
}

TEST(Greeting, OnlyTheExactMagicIsAccepted) {
  // Each spelling differs from "RTL0" in a single byte (digit, case, a zero byte, first letter),
  // and each must be refused.
  for (const char* magic : {"RTL1", "rtl0", "RTL\0", "XTL0"}) {
    Greeting g = make_greeting(kTunerE4000, 14);
    std::copy(magic, magic + 4, g.begin());
    EXPECT_EQ(greeting_tuner_type(g), std::nullopt) << magic;
  }
  EXPECT_EQ(greeting_tuner_type(make_greeting(0, 0)), 0u);  // any type passes the check
}

// Signed parameters travel as their two's-complement pattern.
TEST(CommandPacket, CodeThenParameterBigEndian) {
  // One code byte, then the parameter: 433920000 is 0x19DD1800.
  EXPECT_EQ(encode_command(kSetFrequency, 433920000u),
            (CommandPacket{0x01, 0x19, 0xDD, 0x18, 0x00}));
  // -3 converts to 0xFFFFFFFD.
  EXPECT_EQ(encode_command(kSetFrequencyCorrection, static_cast<std::uint32_t>(-3)),
            (CommandPacket{0x05, 0xFF, 0xFF, 0xFF, 0xFD}));
  // The packet shows the first E4000 gain entry is -10, sent as 0xFFFFFFF6.
  EXPECT_EQ(encode_command(kSetTunerGain, static_cast<std::uint32_t>(E4000_GAINS[0])),
            (CommandPacket{0x04, 0xFF, 0xFF, 0xFF, 0xF6}));
}

// The same three packets, fed in pieces of every size from 1 to 15 bytes.
TEST(CommandParser, PacketsAcrossAnyPieces) {
  // Three five-byte packets make a fifteen-byte stream.
  const std::vector<Command> expected = {{0x01, 433920000u}, {0x05, 0xFFFFFFFDu}, {0x0e, 1u}};
  std::vector<std::uint8_t> stream;
  for (const Command& c : expected) {
    const CommandPacket p = encode_command(c.code, c.param);
    stream.insert(stream.end(), p.begin(), p.end());
  }
  for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
    CommandParser parser;
    std::vector<Command> got;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      // The last piece may be shorter: pieces of 4 over 15 bytes are 4, 4, 4 and 3.
      std::size_t n = std::min(piece, stream.size() - at);
      parser.feed(std::span(stream).subspan(at, n), [&](const Command& c) { got.push_back(c); });
    }
    EXPECT_EQ(got, expected) << "pieces of " << piece;
    // The stream ends on a packet boundary, so no partial packet may remain.
    EXPECT_FALSE(parser.inside_packet());
  }
}

TEST(CommandParser, StreamCutInsideAPacketIsSeen) {
  CommandParser parser;
  // One whole packet (0x00249F00 is 2400000) and the first two bytes of another.
  const std::uint8_t bytes[] = {0x02, 0x00, 0x24, 0x9F, 0x00, 0x01, 0x00};
  int count = 0;
  parser.feed(bytes, [&](const Command& c) {
    EXPECT_EQ(c, (Command{0x02, 2400000u}));
    ++count;
  });
  EXPECT_EQ(count, 1);
  // The two trailing bytes leave the parser partway into a packet.
  EXPECT_TRUE(parser.inside_packet());
}

}  // namespace
}  // namespace rtltcp
