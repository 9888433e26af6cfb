// to_bin and print_buff.
#include <gtest/gtest.h>

#include <cstring>

#include "norva.h"
#include "stdout_capture.h"

// The buffer is prefilled with 'x', so the terminator must come from to_bin itself. The returned
// pointer sits on that terminator, 16 characters in.
TEST(ToBin, SixteenCharactersMostSignificantFirst) {
  const struct {
    uint16_t value;
    const char* text;
  } cases[] = {
      {0x0001, "0000000000000001"}, {0x8000, "1000000000000000"}, {0x0000, "0000000000000000"},
      {0xFFFF, "1111111111111111"}, {0x1F0C, "0001111100001100"},
  };
  for (const auto& c : cases) {
    char out[17];
    std::memset(out, 'x', sizeof out);
    char* end = to_bin(c.value, out);
    EXPECT_STREQ(out, c.text);
    EXPECT_EQ(end, out + 16);
    EXPECT_EQ(*end, '\0');
  }
}

// Each line holds two little-endian 16-bit words, so bytes 01 00 give 1, FF FF give 65535, and 34
// 12 give 0x1234 = 4660. Each word appears in binary, then as a right-aligned decimal. Only whole
// groups of four bytes print: 7 bytes give one line and 3 give none.
TEST(PrintBuff, OneLinePerWholeGroupOfFourBytes) {
  uint8_t bytes[8] = {0x01, 0x00, 0xFF, 0xFF, 0x00, 0x20, 0x34, 0x12};
  std::string printed = norva_test::capture_stdout([&] { print_buff(bytes, 7); });
  EXPECT_EQ(printed, "0000000000000001      1  1111111111111111  65535 \r\n");
  printed = norva_test::capture_stdout([&] { print_buff(bytes, 8); });
  EXPECT_EQ(printed,
            "0000000000000001      1  1111111111111111  65535 \r\n"
            "0010000000000000   8192  0001001000110100   4660 \r\n");
  printed = norva_test::capture_stdout([&] { print_buff(bytes, 3); });
  EXPECT_EQ(printed, "");
}
