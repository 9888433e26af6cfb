// Si5351C clock generator on I2C address 0x60: start-up, parameter blocks and clock gating.
#include "si5351c.h"

#include "transport.h"

namespace norva::si5351c {

std::array<uint8_t, 9> parameter_block(uint8_t first_register, uint32_t p1, uint32_t p2,
                                       uint32_t p3, uint8_t byte2_high) {
  return {
      first_register,
      static_cast<uint8_t>((p3 >> 8) & 0xFF),
      static_cast<uint8_t>(p3 & 0xFF),
      static_cast<uint8_t>(byte2_high | ((p1 >> 16) & 0x03)),
      static_cast<uint8_t>((p1 >> 8) & 0xFF),
      static_cast<uint8_t>(p1 & 0xFF),
      static_cast<uint8_t>((((p3 >> 16) & 0x0F) << 4) | ((p2 >> 16) & 0x0F)),
      static_cast<uint8_t>((p2 >> 8) & 0xFF),
      static_cast<uint8_t>(p2 & 0xFF),
  };
}

void write_reg(norva_dev* dev, uint8_t reg, uint8_t value) {
  const uint8_t data[2] = {reg, value};
  i2c_write(dev, kSi5351cAddress, data, 2);
}

namespace {

void write_block(norva_dev* dev, const std::array<uint8_t, 9>& block) {
  i2c_write(dev, kSi5351cAddress, block.data(), static_cast<int>(block.size()));
}

}  // namespace

void write_multisynth(norva_dev* dev, uint8_t ms, uint32_t p1, uint32_t p2, uint32_t p3,
                      uint8_t r_div) {
  write_block(
      dev, parameter_block(multisynth_register(ms), p1, p2, p3, static_cast<uint8_t>(r_div << 4)));
}

}  // namespace norva::si5351c

using namespace norva::si5351c;

extern "C" {

void norva_si5351c_write_reg(norva_dev_t* dev, uint8_t reg, uint8_t value) {
  write_reg(dev, reg, value);
}

uint8_t norva_si5351c_read_reg(norva_dev_t* dev, uint8_t reg) {
  // The register number is written first; its failure is reported and the read still tried.
  uint8_t number = reg;
  norva::i2c_write(dev, norva::kSi5351cAddress, &number, 1);
  uint8_t value = 0;
  norva::i2c_read(dev, norva::kSi5351cAddress, &value, 1);
  return value;  // stays 0 when the read failed (libusb fills nothing then)
}

void norva_si5351c_write(norva_dev_t* dev, uint8_t* data, int length) {
  norva::i2c_write(dev, norva::kSi5351cAddress, data, length);
}

void norva_si5351c_read(norva_dev_t* dev, uint8_t* data, int length) {
  norva::i2c_read(dev, norva::kSi5351cAddress, data, length);
}

void norva_si5351c_config_pll(norva_dev_t* dev, uint8_t pll, uint32_t p1, uint32_t p2,
                              uint32_t p3) {
  write_block(dev, parameter_block(pll_register(pll), p1, p2, p3, 0));
}

void norva_si5351c_config_msynth(norva_dev_t* dev, uint8_t ms, uint32_t p1, uint32_t p2,
                                 uint32_t p3, uint8_t r_div) {
  write_multisynth(dev, ms, p1, p2, p3, r_div);
}

uint8_t si5351c_compose_clk_ctrl(uint8_t pwr_down, uint8_t int_mode, uint8_t ms_src, uint8_t invert,
                                 uint8_t clk_src, uint8_t drive) {
  return static_cast<uint8_t>(((pwr_down & 1) << 7) | ((int_mode & 1) << 6) | ((ms_src & 1) << 5) |
                              ((invert & 1) << 4) | ((clk_src & 3) << 2) | (drive & 3));
}

int norva_si5351c_init(norva_dev_t* dev) {
  write_reg(dev, 3, 0xFF);  // all outputs disabled while reprogramming
  write_reg(dev, 9, 0xFF);  // OEB pin ignored
  write_reg(dev, 3, 0x00);
  write_reg(dev, 15, 0x0C);   // both PLLs from CLKIN, input divider 1
  write_reg(dev, 187, 0xC0);  // fan-out enable
  write_reg(dev, 177, 0xA0);  // reset both PLLs
  // Clock control of CLK0..CLK7: CLK0 and CLK4 (chip references) on, CLK2 (sample clock) on
  // with drive code 0, the rest powered down.
  static constexpr uint8_t kClockControls[9] = {
      kRegClk0Control, 0x4D, 0xC8, 0x4C, 0xCC, 0x4D, 0xC8, 0xC8, 0xC8};
  norva::i2c_write(dev, norva::kSi5351cAddress, kClockControls, 9);
  // PLL A = 80 x 10 MHz CLKIN = 800 MHz; multisynths 0 and 4 divide by 20 to 40 MHz.
  write_block(dev, parameter_block(kRegPllA, integer_p1(80), 0, 1, 0));
  write_block(dev, parameter_block(multisynth_register(0), integer_p1(20), 0, 1, 0));
  if (dev != nullptr) dev->rffc507x_ref_hz = kChipReferenceHz;
  write_block(dev, parameter_block(multisynth_register(4), integer_p1(20), 0, 1, 0));
  if (dev == nullptr) return NORVA_ERR_NO_DEV;  // nowhere to keep the reference frequencies
  dev->max2830_ref_hz = static_cast<double>(kChipReferenceHz);
  return NORVA_OK;
}

int norva_rffc507x_clock(norva_dev_t* dev, int on) {
  write_reg(dev, kRegClk0Control, on != 0 ? kClockOn : kClockOff);
  return NORVA_OK;
}

int norva_max2830_clock(norva_dev_t* dev, int on) {
  write_reg(dev, kRegClk4Control, on != 0 ? kClockOn : kClockOff);
  return NORVA_OK;
}

}  // extern "C"
