// The tuner the server presents to rtl_tcp clients, and how its gains in tenths of dB land on
// the receivers' LNA (levels 0..3) and VGA (levels 0..31).
//
// The server presents an R820T: its 29 gains from 0 to 49.6 dB are the list every rtl_tcp
// client knows, and all of them lie inside what LNA and VGA together cover. The receiver
// layer's gain model (receivers/gain_model.h: LNA 0, 17 and 33 dB, VGA 2 dB a level) places
// them; every R820T gain lands within 1 dB of a setting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "receivers/gain_model.h"

namespace norva::tcp {

inline constexpr std::uint32_t kTunerTypeR820T = 5;

// The presented tuner's gain list, ascending, in tenths of dB.
std::span<const std::int32_t> tuner_gains();

using GainSetting = norva::receivers::GainLevels;

// The LNA/VGA setting for a gain in tenths of dB, as the layer splits an overall gain: as much
// of it as possible on the LNA (the lower noise figure), the rest on the VGA, rounded to the
// nearest VGA step (halves up) and clamped to the VGA's range.
GainSetting gain_setting(std::int32_t tenths_db);

// The gain at a list position, the position limited to the last entry.
std::int32_t gain_at_index(std::uint32_t index);

// The setting used while the client asks for automatic gain (the receivers have no tuner
// AGC): the middle of the presented list.
GainSetting automatic_gain_setting();

}  // namespace norva::tcp
