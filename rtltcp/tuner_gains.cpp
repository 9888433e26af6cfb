/*
 * Holds two ascending gain tables in tenths of dB, so index 0 is the lowest gain.
 */
#include "rtltcp/tuner_gains.h"

namespace rtltcp {

const std::array<std::int32_t, 29> R820T_GAINS = {0,   9,   14,  27,  37,  77,  87,  125, 144, 157,
                                                  166, 197, 207, 229, 254, 280, 297, 328, 338, 364,
                                                  372, 386, 402, 421, 434, 439, 445, 480, 496};

// The E4000 table starts below zero: -10 is -1.0 dB.
const std::array<std::int32_t, 14> E4000_GAINS = {-10, 15,  40,  65,  90,  115, 140,
                                                  165, 190, 215, 240, 290, 340, 420};

}  // namespace rtltcp
