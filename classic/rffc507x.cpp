// RFFC507x synthesizer/mixer. The record keeps the wanted registers (rffc507x_regs) and those
// last sent (rffc507x_regs_sent); a commit sends only the differences.
#include "rffc507x.h"

#include "transport.h"

namespace norva::rffc507x {

// Registers 0x00 to 0x1E in order. Init sends them as they stand and then adjusts registers 11 and
// 21 in the shadow.
const uint16_t rffc507x_regs_default[kRffcRegisterCount] = {
    0xBEFA, 0x4064, 0x9055, 0x2D02, 0xACBF, 0xACBF, 0x0028, 0x0028,  // 0x00-0x07
    0xFF00, 0x8220, 0x0202, 0x4800, 0x1A94, 0xD89D, 0x8900, 0x1E84,  // 0x08-0x0F
    0x89D8, 0x9D00, 0x2A80, 0x0000, 0x0000, 0x0000, 0x0001, 0x4900,  // 0x10-0x17
    0x0281, 0xF00F, 0x0000, 0x0000, 0xC840, 0x1000, 0x0005,          // 0x18-0x1E
};

// Example: a 1 GHz LO with a 40 MHz reference gives n_lo = 5 and so k = 2. That makes fvco = 4
// GHz, above 3.2 GHz, so mode 3 and feedback 4 apply. The ratio is then 4e9 / 160e6 = 25 with a
// zero fraction. actual_hz drops the ratio's low 5 bits, so it rounds down.
LoSetting lo_setting(uint64_t lo_hz, uint64_t ref_hz) {
  LoSetting s{};
  const auto n_lo = static_cast<uint32_t>(kLoDividerLimitHz / lo_hz);
  if (n_lo < 2)
    s.k = 0;
  else if (n_lo < 4)
    s.k = 1;
  else if (n_lo < 8)
    s.k = 2;
  else if (n_lo < 16)
    s.k = 3;
  else if (n_lo <= 31)
    s.k = 4;
  else
    s.k = 5;
  s.fvco = lo_hz << s.k;
  if (s.fvco > kVcoPrescalerAboveHz) {
    s.vco_mode = 3;
    s.feedback = 4;
    s.prescaler = 2;
  } else {
    s.vco_mode = 2;
    s.feedback = 2;
    s.prescaler = 1;
  }
  s.ratio = (s.fvco << 29) / (ref_hz * s.feedback);
  s.n = static_cast<uint32_t>(s.ratio >> 29);
  s.fraction24 = static_cast<uint32_t>((s.ratio >> 5) & 0xFFFFFF);
  s.actual_hz = ((s.ratio >> 5) * ref_hz * s.feedback) >> (24 + s.k);
  return s;
}

// Only bit 14 of the shadow changes, so the commit sends register 21 alone and only if it differs.
void set_enable(norva_dev* dev, bool on) {
  norva_rffc507x_register_modify(&dev->rffc507x_regs[kRegEnable], 14, 14, on ? 1 : 0);
  norva_rffc507x_commit(dev, 0);
}

}  // namespace norva::rffc507x

using namespace norva::rffc507x;

extern "C" {

// Bits high..low inclusive are replaced. Bits of `value` beyond the field width are masked off.
// For example high = 2, low = 0 gives mask 0x7.
void norva_rffc507x_register_modify(uint16_t* reg, uint8_t high, uint8_t low, uint16_t value) {
  if (reg == nullptr || high > 15 || low > high) return;  // no such field in a 16-bit register
  const uint32_t width = static_cast<uint32_t>(high - low + 1);
  const uint32_t mask = ((1u << width) - 1u) << low;
  *reg = static_cast<uint16_t>((*reg & ~mask) | ((static_cast<uint32_t>(value) << low) & mask));
}

// With `force` zero, only registers differing from the sent copy are written.
int norva_rffc507x_commit(norva_dev_t* dev, int force) {
  if (!norva::is_open(dev)) return NORVA_ERR_NO_DEV;
  for (uint8_t i = 0; i < norva::kRffcRegisterCount; ++i) {
    if (force != 0 || dev->rffc507x_regs[i] != dev->rffc507x_regs_sent[i]) {
      if (norva::is_open(dev)) norva::rffc507x_write(dev, i, dev->rffc507x_regs[i]);
    }
    dev->rffc507x_regs_sent[i] = dev->rffc507x_regs[i];
  }
  return NORVA_OK;
}

// Both shadows start equal to the defaults just sent. Register 11 keeps bits 8..0 and gets 0x3F in
// bits 15..9, and register 21 gains bits 15 and 13. The commit then sends just these two
// registers.
int norva_rffc507x_init(norva_dev_t* dev) {
  if (!norva::is_open(dev)) return NORVA_ERR_NO_DEV;
  for (uint8_t i = 0; i < norva::kRffcRegisterCount; ++i) {
    norva::rffc507x_write(dev, i, rffc507x_regs_default[i]);
    dev->rffc507x_regs[i] = rffc507x_regs_default[i];
    dev->rffc507x_regs_sent[i] = rffc507x_regs_default[i];
  }
  uint16_t* regs = dev->rffc507x_regs;
  regs[11] = static_cast<uint16_t>((regs[11] & 0x01FF) | 0x7E00);
  regs[kRegEnable] = static_cast<uint16_t>(regs[kRegEnable] | 0xA000);
  norva_rffc507x_commit(dev, 0);
  return NORVA_OK;
}

int norva_rffc507x_set_lo_frequency_hz(norva_dev_t* dev, uint64_t lo_hz, uint64_t* actual_hz) {
  // No record, an LO of 0 or a record without reference: nothing to compute, nothing sent.
  if (dev == nullptr) return NORVA_ERR_NO_DEV;
  if (lo_hz == 0 || dev->rffc507x_ref_hz == 0) return NORVA_ERR_UNSUPPORTED;
  const LoSetting s = lo_setting(lo_hz, dev->rffc507x_ref_hz);

  set_enable(dev, false);  // synthesizer off while it is reprogrammed
  uint16_t* regs = dev->rffc507x_regs;
  norva_rffc507x_register_modify(&regs[0], 2, 0, s.vco_mode);
  if (actual_hz != nullptr) *actual_hz = s.actual_hz;
  // Both synthesizer setting sets (12..14 and 15..17) get the same values.
  for (int base : {12, 15}) {
    // Bits 1..0 are kept. N goes from bit 7 upward, k into bits 6..4 and the prescaler value is
    // shifted by 2.
    regs[base] = static_cast<uint16_t>((regs[base] & 0x0003) | (s.n << 7) | (s.k << 4) |
                                       (static_cast<uint32_t>(s.prescaler) << 2));
    // The next register takes ratio bits 28..13, the top 16 of the 29 fractional bits. The
    // following register's high byte takes bits 12..5, which completes the 24-bit fraction.
    regs[base + 1] = static_cast<uint16_t>((s.ratio >> 13) & 0xFFFF);
    regs[base + 2] =
        static_cast<uint16_t>((regs[base + 2] & 0x00FF) | (((s.ratio >> 5) & 0xFF) << 8));
  }
  // This sends only the changed synthesizer registers, while the enable bit is still clear.
  norva_rffc507x_commit(dev, 0);
  set_enable(dev, true);
  return NORVA_OK;
}

}  // extern "C"
