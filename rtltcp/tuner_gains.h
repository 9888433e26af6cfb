// The tuner types a greeting names and the gain lists that go with them, as rtl_tcp clients
// know them: tenths of dB, ascending.
#pragma once

#include <array>
#include <cstdint>

namespace rtltcp {

enum TunerType : std::uint32_t {
  kTunerE4000 = 1,
  kTunerFc0012 = 2,
  kTunerFc0013 = 3,
  kTunerFc2580 = 4,
  kTunerR820t = 5,
  kTunerR828d = 6,
};

// The R820T's gains, also used for the FC001x, FC2580 and R828D tuners and unknown types.
extern const std::array<std::int32_t, 29> R820T_GAINS;
extern const std::array<std::int32_t, 14> E4000_GAINS;

}  // namespace rtltcp
