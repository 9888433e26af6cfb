// The classic board's tuning and sample rate, decoded from its chip registers the way the
// hardware acts on them: what the emulated antenna signal needs to know.
#include "usbemu/classic_board.h"

namespace usbemu {

namespace {

constexpr double kMax2830RefHz = 40e6;
constexpr uint64_t kRffc507xRefHz = 40000000;
constexpr double kPllHz = 800e6;

// Board control word bits 3..0: the RF switch (LO above, LO below, or no mixer).
constexpr uint16_t kRfPathMask = 0x000F;
constexpr uint16_t kRfPathLoAbove = 0x9;  // below 2300 MHz: tuned = LO − IF
constexpr uint16_t kRfPathLoBelow = 0x6;  // above 2550 MHz: tuned = LO + IF

double max2830_hz(const ClassicBoardState& s) {
  // Register 5 bit 2: reference divided by 2. Register 3: N (bits 7..0), fraction bits 5..0
  // (bits 13..8); register 4: fraction bits 19..6. Fraction in 2^20 − 1 steps.
  const double ref = (s.max2830[5] & 0x0004) != 0 ? kMax2830RefHz / 2 : kMax2830RefHz;
  const unsigned n = s.max2830[3] & 0xFF;
  const unsigned f = ((s.max2830[3] >> 8) & 0x3F) | ((s.max2830[4] & 0x3FFFu) << 6);
  return ref * (static_cast<double>(f) / 1048575.0 + n);
}

double rffc507x_lo_hz(const ClassicBoardState& s) {
  // Register 12: n (bits 15..7), LO divider exponent (6..4), prescaler code (3..2);
  // registers 13 and 14 (bits 15..8): the 24-bit fraction.
  const uint16_t r12 = s.rffc507x[12];
  const uint64_t n = r12 >> 7;
  const unsigned k = (r12 >> 4) & 7;
  const uint64_t feedback = ((r12 >> 2) & 3) == 2 ? 4 : 2;
  const uint64_t fraction = (static_cast<uint64_t>(s.rffc507x[13]) << 8) | (s.rffc507x[14] >> 8);
  const uint64_t ratio = (n << 24) | fraction;
  return static_cast<double>((ratio * kRffc507xRefHz * feedback) >> (24 + k));
}

double decode_tuned_hz(const ClassicBoardState& s) {
  if (s.max2830_writes[3] == 0) return 0.0;
  const double if_hz = max2830_hz(s);
  switch (s.board_gpo & kRfPathMask) {
    case kRfPathLoAbove: return rffc507x_lo_hz(s) - if_hz;
    case kRfPathLoBelow: return rffc507x_lo_hz(s) + if_hz;
    default: return if_hz;
  }
}

double decode_sample_rate_hz(const ClassicBoardState& s) {
  // Multisynth 2 block from register 58: P1 bits 17..16 in register 60, 15..8 in 61, 7..0
  // in 62; the integer divider a = (P1 + 512) / 128.
  const uint32_t p1 = ((s.si5351c[60] & 3u) << 16) | (s.si5351c[61] << 8) | s.si5351c[62];
  if (p1 == 0) return 0.0;
  return kPllHz * 128.0 / (static_cast<double>(p1) + 512.0);
}

}  // namespace

// The decoders read the registers under the board's lock, without copying the firmware
// store: the signal source asks for every bulk buffer.
double ClassicBoard::tuned_hz() const {
  std::lock_guard lock(mutex_);
  return decode_tuned_hz(state_);
}

double ClassicBoard::sample_rate_hz() const {
  std::lock_guard lock(mutex_);
  return decode_sample_rate_hz(state_);
}

bool ClassicBoard::i_in_even_words() const {
  std::lock_guard lock(mutex_);
  return (state_.board_gpo & kRfPathMask) == kRfPathLoAbove;
}

SignalConditions ClassicBoard::signal_conditions() const {
  std::lock_guard lock(mutex_);
  SignalConditions c;
  c.tuned_hz = decode_tuned_hz(state_);
  c.rate_hz = decode_sample_rate_hz(state_);
  c.i_in_even_words = (state_.board_gpo & kRfPathMask) == kRfPathLoAbove;
  c.stream_starts = state_.stream_starts;
  return c;
}

}  // namespace usbemu
