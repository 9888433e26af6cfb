// The tuner the server presents to rtl_tcp clients, and how its gains in tenths of dB land on
// the receivers' LNA (levels 0..3) and VGA (levels 0..31).
//
// The server presents an R820T: its 29 gains from 0 to 49.6 dB are the list every rtl_tcp
// client knows, and all of them lie inside what LNA and VGA together cover. The LNA levels
// are taken as 0 dB (levels 0 and 1, the LNA's lowest setting), 17 dB (level 2) and 33 dB
// (level 3) above its lowest setting, the VGA as 2 dB per level; every R820T gain then lands
// within 1 dB of a setting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace norva_tcp {

inline constexpr std::uint32_t kTunerTypeR820T = 5;

// The presented tuner's gain list, ascending, in tenths of dB.
std::span<const std::int32_t> tuner_gains();

struct GainSetting {
  unsigned lna;  // 0..3
  unsigned vga;  // 0..31
  bool operator==(const GainSetting&) const = default;
};

// The LNA/VGA setting for a gain in tenths of dB: as much of it as possible on the LNA (the
// lower noise figure), the rest on the VGA, rounded to the nearest VGA step and clamped to
// the VGA's range.
GainSetting gain_setting(std::int32_t tenths_db);

// The gain at a list position, the position limited to the last entry.
std::int32_t gain_at_index(std::uint32_t index);

// The setting used while the client asks for automatic gain (the receivers have no tuner
// AGC): the middle of the presented list.
GainSetting automatic_gain_setting();

}  // namespace norva_tcp
