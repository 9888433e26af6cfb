// MAX2830 transceiver: start-up and synthesizer programming. The chip is never read back.
#include "max2830.h"

#include <cmath>
#include <cstdint>

#include "device_record.h"
#include "transport.h"

namespace norva::max2830 {

const uint16_t kStartupValues[16] = {0x0740, 0x119A, 0x1003, 0x0079, 0x3666, 0x00A0,
                                     0x0060, 0x1022, 0x3020, 0x03B5, 0x1DA4, 0x0000,
                                     0x0140, 0x0E92, 0x033B, 0x0145};

namespace {

// Truncation to u32 that stays defined for negative, huge and not-a-number values.
uint32_t truncate_u32(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 4294967296.0) return UINT32_MAX;
  return static_cast<uint32_t>(value);
}

}  // namespace

SynthSetting synth_setting(double ref_hz, double hz) {
  SynthSetting s{};
  double ref = ref_hz;
  if (ref > kRefDivideAboveHz) {
    s.reg5 = 0x00A4;
    ref /= 2.0;
  } else {
    s.reg5 = 0x00A0;
  }
  const double q = hz / ref;
  s.n = truncate_u32(q) & 0xFF;
  // Nearest of 2^20 - 1 fraction steps, halves going up, rounded in one fused step.
  s.fraction = truncate_u32(std::fma(q - static_cast<double>(s.n), kFractionSteps, 0.5));
  s.actual_hz = ref * (static_cast<double>(s.fraction) / kFractionSteps + static_cast<double>(s.n));
  s.reg3 = static_cast<uint16_t>(s.n | ((s.fraction & 0x3F) << 8));
  s.reg4 = static_cast<uint16_t>((s.fraction >> 6) & 0x3FFF);
  return s;
}

}  // namespace norva::max2830

using namespace norva::max2830;

extern "C" {

const double norva_max2830_bws[4] = {15000000.0, 17000000.0, 30000000.0, 36000000.0};
const double norva_max2830_adj[5] = {0.9, 0.95, 1.0, 1.05, 1.1};

int norva_max2830_init(norva_dev_t* dev) {
  for (uint8_t reg = 0; reg < 16; ++reg) norva::max2830_write(dev, reg, kStartupValues[reg]);
  return NORVA_OK;
}

int norva_max2830_set_frequency(norva_dev_t* dev, double hz, double* actual_hz) {
  // Without a record there is no reference to compute from: refuse, send nothing.
  if (dev == nullptr) return NORVA_ERR_NO_DEV;
  const SynthSetting s = synth_setting(dev->max2830_ref_hz, hz);
  if (actual_hz != nullptr) *actual_hz = s.actual_hz;
  norva::max2830_write(dev, kRegRefDivider, s.reg5);
  norva::max2830_write(dev, kRegFracLow, s.reg3);
  norva::max2830_write(dev, kRegFracHigh, s.reg4);
  return NORVA_OK;
}

}  // extern "C"
