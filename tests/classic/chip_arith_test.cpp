// Register arithmetic of the three chips, without USB.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "max2830.h"
#include "norva.h"
#include "rffc507x.h"
#include "si5351c.h"

using norva::max2830::synth_setting;
using norva::rffc507x::lo_setting;

// Only the low bit of each of the first four arguments counts, at 0x80, 0x40, 0x20 and 0x10. The
// fifth argument's low two bits go to bits 3..2 and the sixth's to bits 1..0. Last row: 0x40 (3) +
// 0x10 (0x11) + 0x0C (0x0F) + 0x03 (0x07) = 0x5F, while the even 2 and 0xFE add nothing.
TEST(Si5351c, ComposeClockControl) {
  const struct {
    uint8_t args[6];
    uint8_t expected;
  } cases[] = {
      {{0, 1, 0, 0, 3, 1}, 0x4D},
      {{1, 1, 0, 0, 3, 1}, 0xCD},
      {{0, 1, 0, 0, 3, 0}, 0x4C},
      {{1, 1, 0, 0, 3, 0}, 0xCC},
      {{1, 1, 0, 0, 2, 0}, 0xC8},
      {{0, 0, 1, 1, 0, 0}, 0x30},
      // Only the low bits of each argument count.
      {{2, 3, 0xFE, 0x11, 0x0F, 0x07}, 0x5F},
  };
  for (const auto& c : cases) {
    const auto* a = c.args;
    EXPECT_EQ(si5351c_compose_clk_ctrl(a[0], a[1], a[2], a[3], a[4], a[5]), c.expected);
  }
}

// The block is the first register, then P3[15:8], P3[7:0], the R code ORed with P1[17:16],
// P1[15:8], P1[7:0], P3[19:16] in the high nibble with P2[19:16] in the low nibble, then P2[15:8]
// and P2[7:0]. In the third case this gives 0x50|0x3=0x53 and 0xA<<4|0x5=0xA5.
TEST(Si5351c, ParameterBlocks) {
  using norva::si5351c::parameter_block;
  using Block = std::array<uint8_t, 9>;
  // PLL A x80 and the 40 MHz dividers of start-up.
  EXPECT_EQ(parameter_block(26, 0x2600, 0, 1, 0),
            (Block{26, 0x00, 0x01, 0x00, 0x26, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(parameter_block(42, 0x0800, 0, 1, 0),
            (Block{42, 0x00, 0x01, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00}));
  // Every field in its place: P3 0xABCDE, P2 0x54321, P1 0x3F00F, R code 5.
  EXPECT_EQ(parameter_block(58, 0x3F00F, 0x54321, 0xABCDE, 5 << 4),
            (Block{58, 0xBC, 0xDE, 0x53, 0xF0, 0x0F, 0xA5, 0x43, 0x21}));
  // Index 4 maps back to register 26, the same as index 0.
  EXPECT_EQ(norva::si5351c::pll_register(0), 26);
  EXPECT_EQ(norva::si5351c::pll_register(1), 34);
  EXPECT_EQ(norva::si5351c::pll_register(2), 42);
  EXPECT_EQ(norva::si5351c::pll_register(4), 26);
  // Multisynth blocks are 8 registers apart: 42 + 8·2 = 58 and 42 + 8·4 = 74.
  EXPECT_EQ(norva::si5351c::multisynth_register(2), 58);
  EXPECT_EQ(norva::si5351c::multisynth_register(4), 74);
  // integer_p1(m) = 128·m − 512, so 80 gives 9728 = 0x2600 and 20 gives 2048 = 0x0800.
  EXPECT_EQ(norva::si5351c::integer_p1(80), 0x2600u);
  EXPECT_EQ(norva::si5351c::integer_p1(20), 0x0800u);
}

// A 40 MHz reference is halved to 20 MHz, with bit 2 set in reg5 (0xA4), while 26 and 20 MHz are
// used as they are (0xA0). The fraction has 1048575 steps: 2350 MHz / 20 MHz = 117.5 gives n 117
// and fraction round(0.5·1048575) = 524288, so actual = 20e6·(117 + 524288/1048575) =
// 2350000009.536752. reg4 takes fraction bits 19..6 (0x80000 >> 6 = 0x2000), and reg3 puts
// fraction bits 5..0 above the N byte.
TEST(Max2830, SynthesizerExamples) {
  const struct {
    double ref;
    double hz;
    uint16_t reg5, reg3, reg4;
    uint32_t n, fraction;
    double actual;
  } cases[] = {
      {40e6, 2350000000.0, 0xA4, 0x0075, 0x2000, 117, 524288, 2350000009.536752},
      {40e6, 2450000000.0, 0xA4, 0x007A, 0x2000, 122, 524288, 2450000009.536752},
      {40e6, 2400000000.0, 0xA4, 0x0078, 0x0000, 120, 0, 2400000000.0},
      // Exactly 26 MHz is not halved.
      {26e6, 2600000000.0, 0xA0, 0x0064, 0x0000, 100, 0, 2600000000.0},
      // Nearest step 1048575: all twenty bits set, nothing carried into N.
      {20e6, 20e6 * (100.0 + 1048574.6 / 1048575.0), 0xA0, 0x3F64, 0x3FFF, 100, 1048575,
       20e6 * 101.0},
      // N is kept modulo 256 (the rest lands in the fraction).
      {20e6, 20e6 * 300.0, 0xA0, 0x002C, 0x3FFC, 44, 268435200, 20e6 * 300.0},
  };
  for (const auto& c : cases) {
    const auto s = synth_setting(c.ref, c.hz);
    EXPECT_EQ(s.reg5, c.reg5) << c.hz;
    EXPECT_EQ(s.n, c.n) << c.hz;
    EXPECT_EQ(s.fraction, c.fraction) << c.hz;
    EXPECT_EQ(s.reg3, c.reg3) << c.hz;
    EXPECT_EQ(s.reg4, c.reg4) << c.hz;
    EXPECT_NEAR(s.actual_hz, c.actual, 1e-6) << c.hz;
  }
}

TEST(Max2830, FilterTables) {
  EXPECT_EQ(norva_max2830_bws[0], 15e6);
  EXPECT_EQ(norva_max2830_bws[3], 36e6);
  EXPECT_EQ(norva_max2830_adj[0], 0.9);
  EXPECT_EQ(norva_max2830_adj[4], 1.1);
}

// In these cases fvco = lo·2^k, and n with fraction24 splits fvco / (40 MHz · feedback) into an
// integer and a 24-bit fraction. 4900000018 / 160e6 = 30.6250001 gives n 30 and fraction 0xA00001.
// Scaling back gives 4900000009.54 Hz at the VCO, which is 2450000004 Hz after halving. reg13 and
// reg14's high byte carry the fraction's top 16 and low 8 bits.
TEST(Rffc507x, LoExamples) {
  const struct {
    uint64_t lo;
    uint32_t k;
    uint64_t fvco;
    uint32_t n, fraction;
    uint16_t reg12, reg13, reg14_high;
    uint64_t actual;
  } cases[] = {
      {1000000000, 2, 4000000000, 25, 0, 0x0CA8, 0x0000, 0x00, 1000000000},
      {85000000, 5, 2720000000, 34, 0, 0x1154, 0x0000, 0x00, 85000000},
      {2450000009, 1, 4900000018, 30, 0xA00001, 0x0F18, 0xA000, 0x01, 2450000004},
  };
  for (const auto& c : cases) {
    const auto s = lo_setting(c.lo, 40000000);
    EXPECT_EQ(s.k, c.k) << c.lo;
    EXPECT_EQ(s.fvco, c.fvco) << c.lo;
    EXPECT_EQ(s.n, c.n) << c.lo;
    EXPECT_EQ(s.fraction24, c.fraction) << c.lo;
    EXPECT_EQ(s.actual_hz, c.actual) << c.lo;
    const auto reg12 = static_cast<uint16_t>((s.n << 7) | (s.k << 4) | (s.prescaler << 2));
    EXPECT_EQ(reg12, c.reg12) << c.lo;
    EXPECT_EQ(static_cast<uint16_t>((s.ratio >> 13) & 0xFFFF), c.reg13) << c.lo;
    EXPECT_EQ(static_cast<uint16_t>((s.ratio >> 5) & 0xFF), c.reg14_high) << c.lo;
  }
}

// Every row here has k as the largest divider exponent with lo·2^k ≤ 5.4 GHz: 168750001·32 exceeds
// it, so k is 4. Feedback 4 with vco_mode 3 appears only when the VCO is above 3.2 GHz, and
// exactly 3.2 GHz gets 2 and 2.
TEST(Rffc507x, DividerAndPrescalerEdges) {
  const struct {
    uint64_t lo;
    uint32_t k;
    uint32_t feedback;
    uint16_t vco_mode;
  } cases[] = {
      {2700000001, 0, 2, 2},  // above 2.7 GHz: undivided
      {2700000000, 1, 4, 3},  // VCO 5.4 GHz
      {1600000000, 1, 2, 2},  // VCO exactly 3.2 GHz: feedback divider 2
      {168750000, 5, 4, 3},   // 5.4 GHz / 32
      {168750001, 4, 2, 2},  {100000000, 5, 2, 2},
  };
  for (const auto& c : cases) {
    const auto s = lo_setting(c.lo, 40000000);
    EXPECT_EQ(s.k, c.k) << c.lo;
    EXPECT_EQ(s.feedback, c.feedback) << c.lo;
    EXPECT_EQ(s.vco_mode, c.vco_mode) << c.lo;
  }
}

// Bits high..low of the image are replaced by the value, cut to the field's width. 0x3F in the
// 7-bit field 15..9 clears bit 15 and sets 14..9, giving 0x7E00. 0xFF in 6..4 keeps only 0x7,
// giving 0x70.
TEST(Rffc507x, RegisterModify) {
  const struct {
    uint16_t image;
    uint8_t high, low;
    uint16_t value, expected;
  } cases[] = {
      {0xA000, 14, 14, 1, 0xE000},     {0xE000, 14, 14, 0, 0xA000},
      {0xBEFA, 2, 0, 3, 0xBEFB},       {0x4800, 15, 9, 0x3F, 0x7E00},  // bit 15 cleared, 14..9 set
      {0x1234, 15, 0, 0xBEEF, 0xBEEF}, {0x0000, 6, 4, 0xFF, 0x0070},   // only the field's width of
                                                                       // the value
  };
  for (const auto& c : cases) {
    uint16_t reg = c.image;
    norva_rffc507x_register_modify(&reg, c.high, c.low, c.value);
    EXPECT_EQ(reg, c.expected);
  }
  norva_rffc507x_register_modify(nullptr, 3, 0, 1);  // no image: nothing happens
}

// These entries match the default table that the open sequence in the frame tests sends register
// by register.
TEST(Rffc507x, DefaultRegisters) {
  const auto* d = norva::rffc507x::rffc507x_regs_default;
  EXPECT_EQ(d[0], 0xBEFA);
  EXPECT_EQ(d[11], 0x4800);
  EXPECT_EQ(d[21], 0x0000);
  EXPECT_EQ(d[30], 0x0005);
}
