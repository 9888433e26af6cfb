// RFFC507x synthesizer/mixer: default registers, the shadow/commit mechanism and the LO
// arithmetic.
#pragma once

#include <cstdint>

#include "device_record.h"

namespace norva::rffc507x {

constexpr uint8_t kRegEnable = 21;  // bit 14: synthesizer/mixer enable
constexpr uint16_t kEnableBit = 1u << 14;
constexpr uint64_t kLoDividerLimitHz = 5400000000ULL;
constexpr uint64_t kVcoPrescalerAboveHz = 3200000000ULL;

extern const uint16_t rffc507x_regs_default[kRffcRegisterCount];

struct LoSetting {
  uint32_t k;  // LO = VCO / 2^k
  uint64_t fvco;
  uint16_t vco_mode;    // register 0 bits 2..0
  uint32_t feedback;    // 2 or 4
  uint16_t prescaler;   // 1 or 2
  uint64_t ratio;       // synthesizer ratio with 29 fractional bits
  uint32_t n;           // integer part
  uint32_t fraction24;  // programmed 24-bit fraction
  uint64_t actual_hz;
};

// Arithmetic of the LO programming; lo_hz and ref_hz must be non-zero.
LoSetting lo_setting(uint64_t lo_hz, uint64_t ref_hz);

// Sets or clears the enable bit in the shadow and commits the change.
void set_enable(norva_dev* dev, bool on);

}  // namespace norva::rffc507x
