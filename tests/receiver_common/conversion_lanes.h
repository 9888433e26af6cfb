// Conversion state as a record holds it right after open, for the conversion tests.
#pragma once

#include "sample_conversion.h"

namespace norva::common::test_support {

struct Lanes {
  float dc[2] = {8192.0f, 8192.0f};
  float avg[2] = {0.0f, 0.0f};
  float scale[2] = {kFullScale, kFullScale};
  ConversionState view(int direct_sampling = 0, int iq_order = 1) {
    return ConversionState{dc, avg, scale, direct_sampling, iq_order};
  }
};

}  // namespace norva::common::test_support
