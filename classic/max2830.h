// MAX2830 transceiver: synthesizer arithmetic and the register fields set by rates and gains.
#pragma once

#include <cstdint>

namespace norva::max2830 {

constexpr uint8_t kRegFracLow = 3;       // bits 7..0 N, bits 13..8 fraction bits 5..0
constexpr uint8_t kRegFracHigh = 4;      // fraction bits 19..6
constexpr uint8_t kRegRefDivider = 5;    // 0x00A0, or 0x00A4 with the reference divided by 2
constexpr uint8_t kRegFineFilter = 7;    // 0x1020 | fine index
constexpr uint8_t kRegCoarseFilter = 8;  // 0x3020 | coarse index
constexpr uint8_t kRegGain = 11;         // bits 6..5 LNA, bits 4..0 VGA
constexpr double kRefDivideAboveHz = 26000000.0;
constexpr double kFractionSteps = 1048575.0;  // 2^20 - 1 steps per comparison period

struct SynthSetting {
  uint16_t reg5;
  uint16_t reg3;
  uint16_t reg4;
  uint32_t n;
  uint32_t fraction;
  double actual_hz;
};

// Register values and actual frequency for `hz` from a reference of `ref_hz`.
SynthSetting synth_setting(double ref_hz, double hz);

// The start-up register values, registers 0 to 15.
extern const uint16_t kStartupValues[16];

}  // namespace norva::max2830
