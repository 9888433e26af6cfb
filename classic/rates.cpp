// Sample rates (Si5351C multisynths 2 and 3), the board and MAX2830 low-pass filters, the
// MAX2830 gains and the reference clock source.
#include "rates.h"

#include <cmath>

#include "device_record.h"
#include "max2830.h"
#include "si5351c.h"
#include "transport.h"

extern "C" {
// The ten selectable sample rates, paired by index with norva_p1s; each rate times its divider is
// 800 MHz, the PLL A frequency that Si5351C start-up programs.
const double norva_sample_rates[10] = {80000000.0, 50000000.0, 40000000.0, 32000000.0, 25000000.0,
                                       20000000.0, 16000000.0, 12500000.0, 10000000.0, 8000000.0};
const int32_t norva_p1s[10] = {10, 16, 20, 25, 32, 40, 50, 64, 80, 100};
}

namespace norva::rates {

namespace {
constexpr uint8_t kMultisynth2 = 2;
constexpr uint8_t kMultisynth3 = 3;   // follows multisynth 2; CLK3 stays powered down
constexpr double kFilterShare = 0.8;  // filters aim at 0.8 x the sample rate
// Board filter thresholds: a target below 13 MHz picks index 0, below 26 MHz index 1, anything
// else index 2.
constexpr double kLpfLowBelowHz = 13000000.0;
constexpr double kLpfMidBelowHz = 26000000.0;
// Clamp limits matching the field widths of gain register 11: 2 bits of LNA, 5 bits of VGA.
constexpr unsigned kLnaMax = 3;
constexpr unsigned kVgaMax = 31;
}  // namespace

// Linear scan that replaces the best entry only on a strictly smaller distance. Example with the
// sample-rate table and 45 MHz: 50 MHz and 40 MHz are both 5 MHz away, so index 1 (50 MHz) wins. A
// count of 0 or 1 returns 0.
int nearest_index(const double* table, int count, double value) {
  int best = 0;
  for (int i = 1; i < count; ++i) {
    if (std::fabs(value - table[i]) < std::fabs(value - table[best])) best = i;
  }
  return best;
}

// Two stages: the coarse base is fixed first, and only its five multiples are then compared. For
// 16 MHz, 15 and 17 MHz tie and 15 MHz wins; among 13.5, 14.25, 15, 15.75 and 16.5 MHz, 15.75 MHz
// is nearest, although 17 x 0.95 = 16.15 MHz is never considered.
BandwidthChoice choose_bandwidth(double hz) {
  BandwidthChoice c{};
  c.coarse = nearest_index(norva_max2830_bws, 4, hz);
  double products[5];
  for (int j = 0; j < 5; ++j) products[j] = norva_max2830_bws[c.coarse] * norva_max2830_adj[j];
  c.fine = nearest_index(products, 5, hz);
  c.bandwidth_hz = products[c.fine];
  return c;
}

int board_lpf_index(double bw_hz) {
  if (bw_hz < kLpfLowBelowHz) return 0;
  if (bw_hz < kLpfMidBelowHz) return 1;
  return 2;
}

uint16_t board_lpf_bits(bool revision_2_board, int lpf_index) {
  if (!revision_2_board) return norva::kGpoLpfMask;
  if (lpf_index == 1) return norva::kGpoLpfBit7;
  if (lpf_index == 2) return norva::kGpoLpfBit6;
  return 0;
}

}  // namespace norva::rates

using namespace norva::rates;

extern "C" {

// On boards other than revision 2, lpf_index is left unchanged and both filter bits are set
// whatever `hz` is.
int norva_rx_set_lpf(norva_dev_t* dev, double hz) {
  if (const int rc = norva::check_record(dev); rc != NORVA_OK) return rc;
  if (dev->direct_sampling != 0) return NORVA_OK;  // the filter bits belong to direct sampling
  const bool revision_2 = dev->hw_revision[0] == '2';
  if (revision_2) dev->lpf_index = board_lpf_index(hz);
  const uint16_t bits = board_lpf_bits(revision_2, dev->lpf_index);
  // The lambda clears every bit under kGpoLpfMask and then sets the chosen ones; other bits of the
  // board word pass through.
  norva::change_board_gpo(dev,
                          [bits](uint16_t word) { return (word & ~norva::kGpoLpfMask) | bits; });
  return NORVA_OK;
}

// Each filter register is sent only when its index differs from the one cached in the record, so
// repeating a bandwidth sends nothing. `actual_hz` is reported even then.
int norva_rx_set_bandwidth(norva_dev_t* dev, double hz, double* actual_hz) {
  if (const int rc = norva::check_record(dev); rc != NORVA_OK) return rc;
  const BandwidthChoice c = choose_bandwidth(hz);
  if (actual_hz != nullptr) *actual_hz = c.bandwidth_hz;
  if (c.coarse != dev->bw_index) {
    dev->bw_index = c.coarse;
    norva::max2830_write(dev, norva::max2830::kRegCoarseFilter,
                         static_cast<uint16_t>(0x3020 | c.coarse));
  }
  if (c.fine != dev->bw_adj_index) {
    dev->bw_adj_index = c.fine;
    norva::max2830_write(dev, norva::max2830::kRegFineFilter,
                         static_cast<uint16_t>(0x1020 | c.fine));
  }
  return NORVA_OK;
}

// Worked case: 30 MHz snaps to 32 MHz, which is 2 MHz away against 5 MHz for 25 MHz, so the
// divider is 25. The filter target is then 25.6 MHz, giving board index 1, coarse base 30 MHz and
// fine 30 x 0.9 = 27 MHz.
int norva_rx_set_samplerate(norva_dev_t* dev, double hz, double* actual_hz) {
  if (const int rc = norva::check_record(dev); rc != NORVA_OK) return rc;
  const int i = nearest_index(norva_sample_rates, 10, hz);
  const uint32_t p1 = norva::si5351c::integer_p1(static_cast<uint32_t>(norva_p1s[i]));
  // Both multisynths get the same integer divider: p2 = 0, p3 = 1 and r_div 0.
  for (uint8_t ms : {kMultisynth2, kMultisynth3})
    norva::si5351c::write_multisynth(dev, ms, p1, 0, 1, 0);
  const double rate = norva_sample_rates[i];
  const double bw = kFilterShare * rate;
  norva_rx_set_lpf(dev, bw);
  norva_rx_set_bandwidth(dev, bw, nullptr);
  dev->sample_rate_hz = rate;
  if (actual_hz != nullptr) *actual_hz = rate;
  return NORVA_OK;
}

// A null `count` returns success with nothing written. A null `rates` only reports the count;
// otherwise the buffer must hold ten entries.
int norva_rx_get_samplerates(norva_dev_t* dev, double* rates, unsigned int* count) {
  if (const int rc = norva::check_record(dev); rc != NORVA_OK) return rc;
  if (count == nullptr) return NORVA_OK;
  *count = 10;
  if (rates != nullptr) {
    for (int i = 0; i < 10; ++i) rates[i] = norva_sample_rates[i];
  }
  return NORVA_OK;
}

// Values above 3 are clamped, so 7 sets 3. An unchanged level sends nothing. The register word is
// rebuilt from the cached VGA level.
int norva_rx_set_lna_gain(norva_dev_t* dev, unsigned int value) {
  if (const int rc = norva::check_record(dev); rc != NORVA_OK) return rc;
  const int32_t g = static_cast<int32_t>(value > kLnaMax ? kLnaMax : value);
  if (g == dev->lna_level) return NORVA_OK;
  dev->lna_level = g;
  norva::max2830_write(dev, norva::max2830::kRegGain,
                       static_cast<uint16_t>((g << 5) | (dev->vga_level & 0x1F)));
  return NORVA_OK;
}

// Values above 31 are clamped. The LNA bits come from the cached level, because register 11 holds
// both gains.
int norva_rx_set_vga_gain(norva_dev_t* dev, unsigned int value) {
  if (const int rc = norva::check_record(dev); rc != NORVA_OK) return rc;
  const int32_t g = static_cast<int32_t>(value > kVgaMax ? kVgaMax : value);
  if (g == dev->vga_level) return NORVA_OK;
  dev->vga_level = g;
  norva::max2830_write(dev, norva::max2830::kRegGain,
                       static_cast<uint16_t>(g | ((dev->lna_level & 3) << 5)));
  return NORVA_OK;
}

// Source 0 sets kGpoClockSource0 and any other value clears it. The result of change_board_gpo is
// returned as is.
int norva_rx_set_clk_source(norva_dev_t* dev, int source) {
  if (const int rc = norva::check_record(dev); rc != NORVA_OK) return rc;
  return norva::change_board_gpo(dev, [source](uint16_t word) {
    return source == 0 ? word | norva::kGpoClockSource0 : word & ~norva::kGpoClockSource0;
  });
}

}  // extern "C"
