// Tuning across the 11-band plan, and direct sampling.
#include "tuning.h"

#include "device_record.h"
#include "max2830.h"
#include "rates.h"
#include "rffc507x.h"
#include "si5351c.h"
#include "transport.h"

// Each band's maximum equals the next band's minimum. band_for_mhz takes the first row whose
// maximum is not below the request, so a boundary such as 2200 MHz falls in band 0. Band 2 has mix
// mode 0, so the MAX2830 tunes there directly.
extern "C" const int32_t norva_rx_bands[11][9] = {
    // band, min MHz, max MHz, rf path, if path, if MHz, mixer enable, mix mode, iq order
    {0, 50, 2200, 1, 1, 2350, 1, 1, 1},    {1, 2200, 2300, 1, 2, 2450, 1, 1, 1},
    {2, 2300, 2550, 0, 0, 0, 0, 0, 0},     {3, 2550, 3000, 2, 1, 2350, 1, 2, 0},
    {4, 3000, 3100, 2, 1, 2350, 1, 2, 0},  {5, 3100, 3200, 2, 2, 2450, 1, 2, 0},
    {6, 3200, 3400, 2, 1, 2350, 1, 2, 0},  {7, 3400, 3600, 2, 2, 2450, 1, 2, 0},
    {8, 3600, 4000, 2, 1, 2350, 1, 2, 0},  {9, 4000, 4800, 2, 2, 2450, 1, 2, 0},
    {10, 4800, 6900, 2, 1, 2350, 1, 2, 0},
};

namespace norva::tuning {

namespace {

// Values of the kMixMode column. With the LO above, the tuned frequency is LO minus IF; with the
// LO below, it is IF plus LO.
enum MixMode : int32_t { kMixNone = 0, kMixLoAbove = 1, kMixLoBelow = 2 };

// Truncation to whole hertz, defined for every double.
uint64_t whole_hz(double hz) {
  // NaN and non-positive values give 0, and values of 2^64 or more saturate, so the cast below
  // never sees an out-of-range double.
  if (!(hz > 0.0)) return 0;
  if (hz >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(hz);
}

// Only the first character of hw_revision decides the board revision.
bool revision_2_board(const norva_dev* dev) { return dev->hw_revision[0] == '2'; }

}  // namespace

// Adding 0.5 before truncating rounds halves up. For example, 49.5 MHz becomes 50 (band 0), while
// 49.4 MHz becomes 49 and falls below the plan.
uint32_t whole_mhz(double hz) {
  const double mhz = hz / 1000000.0 + 0.5;
  if (!(mhz > 0.0)) return 0;
  if (mhz >= 4294967296.0) return UINT32_MAX;
  return static_cast<uint32_t>(mhz);
}

int band_for_mhz(uint32_t mhz) {
  if (mhz < static_cast<uint32_t>(norva_rx_bands[0][kMinMhz])) return -1;
  for (int band = 0; band < kBandCount; ++band) {
    if (mhz <= static_cast<uint32_t>(norva_rx_bands[band][kMaxMhz])) return band;
  }
  return -1;
}

// Clears RF switch bits 3..0 and all three IF path bits, then sets the band's pattern. Example:
// 0x1F0C with band 3 (rf path 2, if path 1) becomes 0x1F00, then 0x1F06, then 0x1F16.
uint16_t gpo_for_band(uint16_t gpo, int band) {
  const int32_t* row = norva_rx_bands[band];
  uint32_t word = gpo & ~(kGpoRfSwitchMask | kGpoIfPath0 | kGpoIfPath1 | kGpoIfPath2);
  switch (row[kRfPath]) {
    case 1: word |= 0x9; break;  // 1001
    case 2: word |= 0x6; break;  // 0110
    default: break;              // 0000
  }
  switch (row[kIfPath]) {
    case 1: word |= kGpoIfPath1; break;
    case 2: word |= kGpoIfPath2; break;
    default: word |= kGpoIfPath0; break;
  }
  return static_cast<uint16_t>(word);
}

}  // namespace norva::tuning

using namespace norva::tuning;

extern "C" {

int norva_rx_set_frequency(norva_dev_t* dev, double hz, double* actual_hz) {
  if (const int rc = norva::check_record(dev); rc != NORVA_OK) return rc;
  if (hz == dev->tuned_hz) return NORVA_OK;
  const int band = band_for_mhz(whole_mhz(hz));
  if (band < 0) return NORVA_ERR_UNSUPPORTED;
  const int32_t* row = norva_rx_bands[band];

  // The board word, the CLK0 reference and the mixer are rewritten only on a band change. CLK0 is
  // powered down for the direct band.
  if (band != dev->band) {
    norva::change_board_gpo(dev, [band](uint16_t word) { return gpo_for_band(word, band); });
    norva::si5351c::write_reg(
        dev, norva::si5351c::kRegClk0Control,
        row[kMixMode] == 0 ? norva::si5351c::kClockOff : norva::si5351c::kClockOn);
    norva::rffc507x::set_enable(dev, (row[kMixerEnable] & 1) != 0);
    dev->band = band;
  }
  dev->iq_order = row[kIqOrder];

  double tuned = 0.0;
  if (row[kMixMode] == kMixNone) {
    norva_max2830_set_frequency(dev, hz, &tuned);
  } else {
    double actual_if = 0.0;
    // The IF is tuned first, and the LO is computed from the IF actually reached. Band 3 at 2800
    // MHz gives LO 2800 − 2350 = 450 MHz. Band 0 at 100 MHz gives LO 2350 + 100 = 2450 MHz, and
    // tuned = LO − IF.
    norva_max2830_set_frequency(dev, static_cast<double>(row[kIfMhz]) * 1000000.0, &actual_if);
    const uint64_t if_hz = whole_hz(actual_if);
    const uint64_t wanted_hz = whole_hz(hz);
    uint64_t actual_lo = 0;
    if (row[kMixMode] == kMixLoBelow) {
      norva_rffc507x_set_lo_frequency_hz(dev, wanted_hz - if_hz, &actual_lo);
      tuned = actual_if + static_cast<double>(actual_lo);
    } else {
      norva_rffc507x_set_lo_frequency_hz(dev, if_hz + wanted_hz, &actual_lo);
      tuned = static_cast<double>(actual_lo) - actual_if;
    }
  }
  // The stored value is the achieved frequency, and the early return above compares requests
  // against it.
  dev->tuned_hz = tuned;
  if (actual_hz != nullptr) *actual_hz = tuned;
  return NORVA_OK;
}

int norva_rx_set_direct_sampling(norva_dev_t* dev, int on) {
  if (const int rc = norva::check_record(dev); rc != NORVA_OK) return rc;
  if (on == dev->direct_sampling) return NORVA_OK;
  using namespace norva;
  if (on != 0) {
    // Direct sampling bypasses the filters: a revision-2 board signals it with both bits.
    const uint16_t bits = revision_2_board(dev) ? kGpoLpfMask : 0;
    change_board_gpo(
        dev, [bits](uint16_t word) { return (word & ~(kGpoLpfMask | kGpoRfToConverter)) | bits; });
    si5351c::write_reg(dev, si5351c::kRegClk0Control, si5351c::kClockOff);
    si5351c::write_reg(dev, si5351c::kRegClk4Control, si5351c::kClockOff);
    rffc507x::set_enable(dev, false);
  } else {
    // lpf_index is clamped to 2 before the filter bits are rebuilt for the converter path.
    if (dev->lpf_index >= 3) dev->lpf_index = 2;
    const uint16_t bits = rates::board_lpf_bits(revision_2_board(dev), dev->lpf_index);
    change_board_gpo(
        dev, [bits](uint16_t word) { return (word & ~kGpoLpfMask) | bits | kGpoRfToConverter; });
    si5351c::write_reg(dev, si5351c::kRegClk0Control, si5351c::kClockOn);
    si5351c::write_reg(dev, si5351c::kRegClk4Control, si5351c::kClockOn);
    rffc507x::set_enable(dev, true);
  }
  dev->direct_sampling = on;
  return NORVA_OK;
}

}  // extern "C"
