// Si5351C clock generator: register numbers, the parameter-block encoding and the clock
// control values the library uses.
#pragma once

#include <array>
#include <cstdint>

#include "device_record.h"

namespace norva::si5351c {

constexpr uint8_t kRegClk0Control = 16;  // CLK0: RFFC507x reference
constexpr uint8_t kRegClk4Control = 20;  // CLK4: MAX2830 reference
constexpr uint8_t kRegPllA = 26;
constexpr uint8_t kRegMultisynth0 = 42;
constexpr uint8_t kClockOn = 0x4D;   // on, integer mode, PLL A, own multisynth, drive code 1
constexpr uint8_t kClockOff = 0xCD;  // the same, powered down
constexpr uint64_t kChipReferenceHz = 40000000;

// P1 of an integer ratio a (P2 = 0, P3 = 1).
constexpr uint32_t integer_p1(uint32_t a) { return 128 * a - 512; }

// Register of the first byte of PLL n's (n & 3) and multisynth n's parameter block.
constexpr uint8_t pll_register(uint8_t pll) {
  return static_cast<uint8_t>(kRegPllA + 8 * (pll & 3));
}
constexpr uint8_t multisynth_register(uint8_t ms) {
  return static_cast<uint8_t>(kRegMultisynth0 + 8 * ms);
}

// The 9-byte I2C write of a parameter block: first register, then the 8 encoded bytes.
// byte2_high carries the multisynth's R divider code already shifted into bits 6..4.
std::array<uint8_t, 9> parameter_block(uint8_t first_register, uint32_t p1, uint32_t p2,
                                       uint32_t p3, uint8_t byte2_high);

// Register write of one byte (2-byte I2C write), reported like any I2C write.
void write_reg(norva_dev* dev, uint8_t reg, uint8_t value);

// Multisynth `ms`'s parameter block in one I2C write; r_div is the R divider code (0..7).
void write_multisynth(norva_dev* dev, uint8_t ms, uint32_t p1, uint32_t p2, uint32_t p3,
                      uint8_t r_div);

}  // namespace norva::si5351c
