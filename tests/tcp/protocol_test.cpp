// The rtl_tcp greeting and the command packet parser.
#include <gtest/gtest.h>

#include <vector>

#include "tools/tcp/gain_map.h"
#include "tools/tcp/rtl_tcp_protocol.h"

namespace norva_tcp {
namespace {

// The 12-byte greeting is the four bytes "RTL0", then the tuner type and the gain count, each as a
// big-endian 32-bit word. So tuner type 5 appears as 0,0,0,5, and the 29 gains as 0,0,0,29.
TEST(Greeting, MagicTunerTypeAndGainCountBigEndian) {
  auto g = make_greeting(kTunerTypeR820T, static_cast<std::uint32_t>(tuner_gains().size()));
  const std::array<std::uint8_t, 12> expected{'R', 'T', 'L', '0', 0, 0, 0, 5, 0, 0, 0, 29};
  EXPECT_EQ(g, expected);
  // Distinct byte values show the order: the most significant byte of each word comes first.
  auto big = make_greeting(0x01020304u, 0xA0B0C0D0u);
  EXPECT_EQ(big[4], 0x01);
  EXPECT_EQ(big[7], 0x04);
  EXPECT_EQ(big[8], 0xA0);
  EXPECT_EQ(big[11], 0xD0);
}

// The same three packets, fed in pieces of every size from 1 to 15 bytes.
TEST(CommandParser, PacketsAcrossAnyPieces) {
  // Each packet is five bytes: a command code, then a big-endian 32-bit parameter.
  const std::vector<std::uint8_t> stream = {0x01, 0x19, 0xDD, 0x18, 0x00,  // 433920000
                                            0x05, 0xFF, 0xFF, 0xFF, 0xFD,  // -3
                                            0x0e, 0x00, 0x00, 0x00, 0x01};
  const std::vector<Command> expected = {{0x01, 433920000u}, {0x05, 0xFFFFFFFDu}, {0x0e, 1u}};
  // Piece sizes run from 1 to 15, the whole stream in one go. A fresh parser for each size keeps
  // one run's leftovers out of the next.
  for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
    CommandParser parser;
    std::vector<Command> got;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      std::size_t n = std::min(piece, stream.size() - at);
      parser.feed(std::span(stream).subspan(at, n), [&](const Command& c) { got.push_back(c); });
    }
    EXPECT_EQ(got, expected) << "pieces of " << piece;
    // Every packet ended within the stream, so no partial packet may remain.
    EXPECT_FALSE(parser.inside_packet());
  }
}

TEST(CommandParser, StreamCutInsideAPacketIsSeen) {
  CommandParser parser;
  // One whole packet, 0x02 with 0x00249F00 = 2400000, then the first two bytes of another.
  const std::uint8_t bytes[] = {0x02, 0x00, 0x24, 0x9F, 0x00, 0x01, 0x00};
  int count = 0;
  parser.feed(bytes, [&](const Command& c) {
    EXPECT_EQ(c, (Command{0x02, 2400000u}));
    ++count;
  });
  EXPECT_EQ(count, 1);
  // The two bytes left over keep the parser inside a packet without producing a command.
  EXPECT_TRUE(parser.inside_packet());
}

}  // namespace
}  // namespace norva_tcp
