// What a client is served with until it sets its own: the frequency both receivers' open
// leaves tuned, and a rate every rtl_tcp client takes.
#pragma once

#include <cstdint>

#include "receivers/setting_rules.h"

namespace norva::tcp {

struct StreamSettings {
  std::uint32_t frequency_hz = static_cast<std::uint32_t>(norva::receivers::kOpenFrequencyHz);
  std::uint32_t sample_rate = 2048000;
};

}  // namespace norva::tcp
